#include "host/conversion.h"

#include <atomic>
#include <csignal>

#include "host/inputs.h"
#include "host/picture_conversion.h"
#include "host/reporter.h"
#include "host/tally.h"
#include "host/workers.h"

#if defined(_WIN32)
#include <io.h>
#define isatty _isatty
#else
#include <unistd.h>
#endif

namespace spihost {
namespace {

std::atomic<bool> interrupted{false};

void OnInterrupt(int) {
  interrupted = true;
  std::signal(SIGINT, SIG_DFL);  // a second Ctrl-C ends the program at once
}

}  // namespace

int ConvertPictures(const NamedCalls& calls, const ConvertOptions& options) {
  const std::vector<Job> jobs = CollectJobs(options);
  uintmax_t total_bytes = 0;
  for (const Job& job : jobs) {
    total_bytes += job.size;
  }
  Tally tally;
  Reporter reporter(jobs.size(), total_bytes, tally, !options.quiet && isatty(2));

  interrupted = false;
  const auto previous_handler = std::signal(SIGINT, OnInterrupt);
  RunWorkers(jobs.size(), options.jobs, interrupted, [&](size_t index) {
    tally.Add(ConvertOne(calls, jobs[index], options, interrupted, reporter), jobs[index].size);
  });
  reporter.Stop();
  std::signal(SIGINT, previous_handler);

  const std::string summary = tally.Summary(options.keep_existing, reporter.Seconds());
  if (interrupted) {
    reporter.Problem("interrupted: " + summary);
    return 130;
  }
  reporter.Out(summary);
  return tally.Count(Outcome::kFailed) > 0 ? 1 : 0;
}

}  // namespace spihost
