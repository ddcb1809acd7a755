// What each command does once its arguments are known to be right. Every command asks the module
// through worker processes: spihost itself runs no plug-in code, so whatever a plug-in does costs
// at most one file's answer.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "host/parent/plan.h"
#include "host/parent/worker_launch.h"
#include "host/worker/picture_conversion.h"

namespace spihost {

// The module a command uses, the program that starts its workers (this spihost), and what the
// user chose of the workers of other kinds.
struct ModuleInUse {
  std::string program;
  std::string module_path;
  LaunchChoices choices;
  // How long a worker may take to start, and then to do one job, before it is ended.
  std::chrono::seconds time_limit{60};
};

// info: what the module is. Returns the exit status.
int DescribeCommand(const ModuleInUse& module);

// probe: whether the module serves each file, and its size and depth.
int ProbeCommand(const ModuleInUse& module, const std::vector<std::string>& files);

// How much a conversion says: failures and the summary; also a line per picture written; also
// a line per file the module does not serve.
enum class Verbosity { kQuiet, kNormal, kVerbose };

struct ConvertOptions {
  std::vector<std::string> inputs;      // files and folders, UTF-8
  std::vector<std::string> files_from;  // lists of more: files, "-" for standard input
  bool null_separated = false;          // the list's names end with NUL, not a line end
  Destination destination;
  ConversionSettings settings;
  unsigned jobs = 0;  // pictures converted at once; 0 for as many as the machine has cores
  Verbosity verbosity = Verbosity::kNormal;
  bool json = false;  // JSON Lines on stdout instead of lines for people
};

// convert: every picture, with a line per picture written (stdout), a line per failure (stderr),
// a progress line on a terminal, and a summary at the end. Returns the exit status: 0, 1 when a
// picture the module serves (or a file named on its own) was not written, or 128 + the signal
// when interrupted, in which case no partly written output is left behind.
int ConvertCommand(const ModuleInUse& module, const ConvertOptions& options);

}  // namespace spihost
