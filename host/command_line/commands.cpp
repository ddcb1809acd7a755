#include "host/command_line/commands.h"

#include "host/command_line/interrupt.h"
#include "host/command_line/reporter.h"
#include "host/command_line/tally.h"
#include "host/conversion/worker.h"
#include "host/conversion/worker_pool.h"

#if defined(_WIN32)
#include <io.h>
#define isatty _isatty
#else
#include <unistd.h>
#endif

namespace spihost {
namespace {

// A question to the module per job, asked in one worker, in order; the exit status.
int Ask(const ModuleInUse& module, Task task, const std::vector<Job>& jobs) {
  Reporter reporter;
  bool failed = false;
  CatchInterruptions();
  const bool usable = RunJobs(
      jobs,
      {WorkerCommand(module.program, module.module_path, task, {}), 1, std::chrono::seconds(60)},
      Interruptions(), reporter,
      [&failed](const Job&, Outcome outcome) { failed = failed || outcome == Outcome::kFailed; });
  ReleaseInterruptions();
  if (Interruptions() > 0) {
    return InterruptedStatus();
  }
  return usable && !failed ? 0 : 1;
}

}  // namespace

int DescribeCommand(const ModuleInUse& module) {
  Job job;
  job.task = Task::kDescribe;
  job.input = module.module_path;
  return Ask(module, Task::kDescribe, {job});
}

int ProbeCommand(const ModuleInUse& module, const std::vector<std::string>& files) {
  std::vector<Job> jobs;
  for (const std::string& file : files) {
    Job job;
    job.task = Task::kProbe;
    job.input = file;
    jobs.push_back(job);
  }
  return Ask(module, Task::kProbe, jobs);
}

int ConvertCommand(const ModuleInUse& module, const ConvertOptions& options) {
  const Plan plan = PlanConversion(options.inputs, options.destination);
  uintmax_t total_bytes = 0;
  for (const Job& job : plan.jobs) {
    total_bytes += job.size;
  }
  Tally tally(plan.jobs.size() + plan.failures.size());
  const bool show_progress = !options.quiet && isatty(2);
  Reporter reporter(total_bytes, show_progress ? &tally : nullptr);
  for (const std::string& failure : plan.failures) {
    reporter.Problem(failure);
    tally.Add(Outcome::kFailed, 0);
  }

  CatchInterruptions();
  const WorkerSettings workers = {
      WorkerCommand(module.program, module.module_path, Task::kConvert, options.settings),
      options.jobs, options.time_limit};
  const bool usable =
      RunJobs(plan.jobs, workers, Interruptions(), reporter,
              [&tally](const Job& job, Outcome outcome) { tally.Add(outcome, job.size); });
  reporter.Stop();
  ReleaseInterruptions();
  if (!usable) {
    return 1;
  }

  const bool interrupted = Interruptions() > 0;
  const std::string summary =
      tally.Summary(options.settings.keep_existing, interrupted, reporter.Seconds());
  if (interrupted) {
    reporter.Problem("interrupted: " + summary);
    return InterruptedStatus();
  }
  reporter.Out(summary);
  return tally.Count(Outcome::kFailed) > 0 ? 1 : 0;
}

}  // namespace spihost
