// A worker's command line, the other half of the contract with the protocol: what the parent
// starts a worker with, and what the worker reads back from it. Options only, never a name from
// the jobs:
//   spihost --module PATH worker describe|probe|convert --folder FOLDER [--unix-names]
//           [--format F] [--png-level N] [--keep-existing] [--verbose] [--from-memory]
// FOLDER is the parent's working folder, below which the worker opens relative names, whatever
// folder a plug-in changes to. With --unix-names, a Windows worker under Wine takes the POSIX
// names its Linux parent sends and opens them by Wine's own spelling of them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/pictures/picture_files.h"
#include "host/shared/job.h"

namespace spihost {

// How every picture of a conversion is converted.
struct ConversionSettings {
  std::string format = "png";  // "bmp" or "png"
  int png_level = kDefaultPngLevel;
  bool keep_existing = false;  // leave a picture whose output exists alone
  bool verbose = false;        // also say which files the module does not serve
  bool from_memory = false;    // hand the module the file's bytes, not its name
};

// What a worker is started with.
struct WorkerOptions {
  Task task = Task::kConvert;
  ConversionSettings settings;
  std::string folder;       // the parent's folder, which relative names are below
  bool unix_names = false;  // the names are the POSIX names of a Linux parent
};

// The command line that starts a worker: program is the words that start this spihost (itself,
// its twin, or Wine and a Windows spihost).
std::vector<std::string> WorkerCommand(const std::vector<std::string>& program,
                                       const std::string& module_path,
                                       const WorkerOptions& options);

// What a worker's command line after "worker" says; none where it is not one WorkerCommand writes.
std::optional<WorkerOptions> ParseWorkerArguments(const std::vector<std::string>& arguments);

}  // namespace spihost
