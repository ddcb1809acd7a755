// The parent's side of the workers: worker processes, as many as asked, each doing one job at a
// time. Nothing a worker says is taken on trust: every line is checked against the protocol and
// the job in hand, a converted picture counts only once its output exists, and a worker that
// crashes, hangs past the time limit or breaks the protocol is ended with everything it started,
// its temporary files removed, its job failed with one line saying what happened, and it is
// replaced.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/shared/job.h"
#include "host/shared/messages.h"

namespace spihost {

struct WorkerSettings {
  std::vector<std::string> command;      // starts a worker: the program and its arguments
  std::vector<std::string> environment;  // NAME=VALUE a worker gets beside spihost's own
  unsigned workers;                      // at most this many at once; 0 for one per core
  std::chrono::seconds time_limit;       // for one job
  // Writes the bytes of a picture written to a stream through (standard output, a FIFO, a
  // device); the reason they could not be written, or empty.
  std::function<std::string(const std::string& bytes)> stream = nullptr;
};

// How a job went.
struct JobReport {
  Outcome outcome = Outcome::kFailed;
  std::string problem;         // the last problem line the job gave, if any
  uintmax_t output_bytes = 0;  // the output's size, for a converted picture
  std::chrono::milliseconds time{0};
  int32_t width = 0;  // the converted picture's; 0 where none was converted
  int32_t height = 0;
};

// Each job's report, given once per job that was started, from any thread.
using JobFinished = std::function<void(const Job& job, const JobReport& report)>;

// Does every job in worker processes, passing their messages on. interruptions counts the
// user's requests to stop: after the first no further job is started and the workers are asked
// to drop the job in hand, after the second they are ended at once. Returns once every worker
// has ended; false, with the reason said once, when the module cannot be used at all (then no
// job is started).
bool RunJobs(const std::vector<Job>& jobs, const WorkerSettings& settings,
             const std::atomic<int>& interruptions, Messages& messages,
             const JobFinished& finished);

}  // namespace spihost
