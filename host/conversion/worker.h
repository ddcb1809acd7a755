// The worker side of spihost: a process that loads the module once and does the jobs its parent
// sends, one at a time, answering each (see worker_protocol.h). A plug-in that crashes, hangs,
// prints or keeps global state costs only this process. Its command line holds options only:
//   spihost --module PATH worker describe|probe|convert [--format F] [--png-level N]
//           [--keep-existing] [--verbose] [--from-memory] --folder FOLDER [--unix-names]
// It opens every name as an absolute path, relative ones below FOLDER (the parent's working
// folder), whatever folder a plug-in changes to. With --unix-names, a Windows worker under Wine
// takes the POSIX names its Linux parent sends and opens them by the names Wine's own mapping
// gives them, while its messages keep the names as sent.
#pragma once

#include <string>
#include <vector>

#include "host/conversion/job.h"
#include "host/conversion/picture_conversion.h"
#include "host/conversion/worker_launch.h"

namespace spihost {

// The command line that starts a worker, as the launch says, for jobs of this task.
std::vector<std::string> WorkerCommand(const WorkerLaunch& launch, const std::string& module_path,
                                       Task task, const ConversionSettings& settings);

// Serves jobs from the parent until it closes the channel; returns the exit status. arguments
// follow "worker" on the command line.
int RunWorker(const std::string& module_path, const std::vector<std::string>& arguments);

}  // namespace spihost
