/*
 * Runs a whole convert command: it collects the jobs, sums their sizes for the reporter, runs them
 * in worker processes while catching interrupts, then prints the summary and chooses the exit
 * status.
 */
#include "host/conversion.h"

#include <csignal>

#include "host/inputs.h"
#include "host/interrupt.h"
#include "host/reporter.h"
#include "host/tally.h"
#include "host/worker_pool.h"

#if defined(_WIN32)
#include <io.h>
#define isatty _isatty
#else
#include <unistd.h>
#endif

namespace spihost {

int ConvertPictures(const ConvertOptions& options) {
  const std::vector<Job> jobs = CollectJobs(options);
  uintmax_t total_bytes = 0;
  for (const Job& job : jobs) {
    total_bytes += job.size;
  }
  Tally tally;
  // The progress line is shown only without quiet and when standard error, descriptor 2, is a
  // terminal.
  Reporter reporter(jobs.size(), total_bytes, tally, !options.quiet && isatty(2));

#if !defined(_WIN32)
  std::signal(SIGPIPE, SIG_IGN);  // a worker that has died is found by its output, not by this
#endif
  CatchInterrupt(true);
  ConvertInWorkers(jobs, {options.worker_command, options.jobs, options.time_limit}, Interrupted(),
                   reporter, tally);
  reporter.Stop();
  ReleaseInterrupt();

  const std::string summary = tally.Summary(options.keep_existing, reporter.Seconds());
  // Interruption comes first: an interrupted run exits with 130 even when some pictures failed.
  if (Interrupted()) {
    reporter.Problem("interrupted: " + summary);
    return 130;
  }
  reporter.Out(summary);
  return tally.Count(Outcome::kFailed) > 0 ? 1 : 0;
}

}  // namespace spihost
