// The worker pool of a conversion: worker processes, as many as asked, each converting one
// picture at a time. A worker that crashes or takes longer than the time limit on a picture is
// ended and replaced, and that picture fails with one line saying what happened.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "host/inputs.h"
#include "host/reporter.h"
#include "host/tally.h"

namespace spihost {

struct WorkerSettings {
  std::vector<std::string> command;  // starts a worker: the program and its arguments
  unsigned workers;                  // at most this many at once; 0 for one per core
  std::chrono::seconds time_limit;   // for one picture
};

// Converts every job in worker processes and adds each outcome to the tally. Once stop is set no
// further job is handed out; a worker that does not answer soon after is ended. Returns when every
// worker has ended.
void ConvertInWorkers(const std::vector<Job>& jobs, const WorkerSettings& settings,
                      const std::atomic<bool>& stop, Reporter& reporter, Tally& tally);

}  // namespace spihost
