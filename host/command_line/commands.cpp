#include "host/command_line/commands.h"

#include <memory>

#include "host/command_line/interrupt.h"
#include "host/command_line/json_lines.h"
#include "host/command_line/reporter.h"
#include "host/command_line/tally.h"
#include "host/conversion/worker.h"
#include "host/conversion/worker_pool.h"
#include "host/file_names.h"
#include "host/pictures/output_file.h"

#if defined(_WIN32)
#include <io.h>
#define isatty _isatty
#else
#include <unistd.h>
#endif

namespace spihost {
namespace {

// How the module's workers start, chosen from its header before any starts; false once a module
// that cannot be read, is no module or has no worker here is said, once.
bool ChooseLaunch(const ModuleInUse& module, Reporter& reporter, WorkerLaunch& launch) {
  launch = ChooseWorkerLaunch(module.program, module.module_path, module.choices);
  if (!launch.problem.empty()) {
    reporter.Problem(launch.problem);
    return false;
  }
  if (!launch.note.empty()) {
    reporter.Problem(launch.note);
  }
  return true;
}

// The exit status of a command whose lines went to a reporter: 1 where stdout failed.
int StatusOf(int status, const Reporter& reporter) {
  return status == 0 && reporter.OutputFailed() ? 1 : status;
}

// A question to the module per job, asked in one worker, in order; the exit status.
int Ask(const ModuleInUse& module, Task task, const std::vector<Job>& jobs) {
  Reporter reporter;
  WorkerLaunch launch;
  if (!ChooseLaunch(module, reporter, launch)) {
    return 1;
  }
  bool failed = false;
  CatchInterruptions();
  const bool usable =
      RunJobs(jobs,
              {WorkerCommand(launch, module.module_path, task, {}), launch.environment, 1,
               std::chrono::seconds(60)},
              Interruptions(), reporter, [&failed](const Job&, const JobReport& report) {
                failed = failed || report.outcome == Outcome::kFailed;
              });
  ReleaseInterruptions();
  if (Interruptions() > 0) {
    return InterruptedStatus();
  }
  return StatusOf(usable && !failed ? 0 : 1, reporter);
}

// What a conversion prints per picture: nothing quiet, a line per picture written normally, and
// nothing for JSON Lines, whose object says it; failures always.
class PictureLines : public Messages {
 public:
  PictureLines(Messages& reporter, bool shown) : reporter_(reporter), shown_(shown) {}
  void Out(const std::string& line) override {
    if (shown_) {
      reporter_.Out(line);
    }
  }
  void Problem(const std::string& line) override { reporter_.Problem(line); }

 private:
  Messages& reporter_;
  bool shown_;
};

// The folder the outputs go to, made or checked before the first picture: a folder that cannot
// be written is said once, not once a picture.
bool OutputFolderReady(const Destination& destination, Reporter& reporter) {
  const std::string folder = destination.output_file.empty()
                                 ? destination.output_directory
                                 : ShownName(PathOf(destination.output_file).parent_path());
  std::string problem;
  if (!CheckOutputFolder(folder, problem)) {
    reporter.Problem(problem);
    return false;
  }
  return true;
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
  std::unique_ptr<NameList> list;
  if (!options.files_from.empty()) {
    list = std::make_unique<NameList>(options.files_from, options.null_separated);
  }
  WorkerLaunch launch;
  {
    Reporter early;
    if (!ChooseLaunch(module, early, launch) || !OutputFolderReady(options.destination, early)) {
      return 1;
    }
    if (list != nullptr && !list->problem().empty()) {
      early.Problem(list->problem());
      return 1;
    }
  }
  const Plan plan = PlanConversion(options.inputs, list.get(), options.destination);
  uintmax_t total_bytes = 0;
  for (const Job& job : plan.jobs) {
    total_bytes += job.size;
  }
  Tally tally(plan.jobs.size() + plan.failures.size());
  const bool show_progress = options.verbosity != Verbosity::kQuiet && isatty(2);
  Reporter reporter(total_bytes, show_progress ? &tally : nullptr);
  PictureLines pictures(reporter, options.verbosity != Verbosity::kQuiet && !options.json);
  for (const PlannedFailure& failure : plan.failures) {
    reporter.Problem(failure.message);
    tally.Add(Outcome::kFailed, 0);
    if (options.json) {
      reporter.Out(FileObject(failure.input, failure.output, Outcome::kFailed, failure.message, 0,
                              std::chrono::milliseconds(0)));
    }
  }

  CatchInterruptions();
  const WorkerSettings workers = {
      WorkerCommand(launch, module.module_path, Task::kConvert, options.settings),
      launch.environment, options.jobs, options.time_limit};
  std::atomic<uintmax_t> output_bytes{0};
  const bool usable = RunJobs(
      plan.jobs, workers, Interruptions(), pictures, [&](const Job& job, const JobReport& report) {
        tally.Add(report.outcome, job.size);
        output_bytes += report.output_bytes;
        if (options.json) {
          reporter.Out(FileObject(job.input, ShownName(OutputPath(job)), report.outcome,
                                  report.problem, report.output_bytes, report.time));
        }
      });
  reporter.Stop();
  ReleaseInterruptions();
  if (!usable) {
    return 1;
  }

  const bool interrupted = Interruptions() > 0;
  const int status = interrupted ? InterruptedStatus() : tally.Count(Outcome::kFailed) > 0 ? 1 : 0;
  if (options.json) {
    reporter.Out(TotalsObject(tally, output_bytes, reporter.Seconds(), StatusOf(status, reporter)));
  } else {
    const std::string summary =
        tally.Summary(options.settings.keep_existing, interrupted, reporter.Seconds());
    if (interrupted) {
      reporter.Problem("interrupted: " + summary);
    } else {
      reporter.Out(summary);
    }
  }
  return StatusOf(status, reporter);
}

}  // namespace spihost
