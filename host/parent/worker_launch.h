// How a worker for a module is started, chosen from the module's header before anything is
// loaded: this spihost itself for a module of its own kind; on Windows its twin of the other
// width (spihost.exe, spihost32.exe) from the same folder; on Linux a Windows spihost under Wine,
// in a process group of its own like every worker. A kind with no worker here is one line.
#pragma once

#include <string>
#include <vector>

namespace spihost {

// What the user chose: --windows-workers and --wine (empty where not given).
struct LaunchChoices {
  std::string windows_workers;
  std::string wine;
};

struct WorkerLaunch {
  std::vector<std::string> program;      // the words that start the worker: {exe} or {wine, exe}
  std::vector<std::string> environment;  // NAME=VALUE it gets beside spihost's own environment
  // The worker runs under Wine: the names it is given are POSIX names, which it turns into its own.
  bool unix_names = false;
  std::string note;     // a line to say before it starts: a Wine prefix is being made
  std::string problem;  // why no worker can be started for this module here; empty when one can
};

// program is this spihost, module_path the module as the user named it.
WorkerLaunch ChooseWorkerLaunch(const std::string& program, const std::string& module_path,
                                const LaunchChoices& choices);

}  // namespace spihost
