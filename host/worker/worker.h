// The worker side of spihost: a process that loads the module once and does the jobs its parent
// sends, one at a time, answering each (see host/shared/worker_protocol.h); its command line is
// host/shared/worker_command.h's. A plug-in that crashes, hangs, prints, keeps global state or
// changes the process costs only this process, and only the job in hand.
#pragma once

#include <string>
#include <vector>

namespace spihost {

// Serves jobs from the parent until it closes the channel; returns the exit status. arguments
// follow "worker" on the command line.
int RunWorker(const std::string& module_path, const std::vector<std::string>& arguments);

}  // namespace spihost
