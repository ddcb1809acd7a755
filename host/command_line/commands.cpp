#include "host/command_line/commands.h"

#include <memory>
#include <set>

#include "host/command_line/interrupt.h"
#include "host/file_names.h"
#include "host/parent/json_lines.h"
#include "host/parent/reporter.h"
#include "host/parent/tally.h"
#include "host/parent/worker_pool.h"
#include "host/pictures/output_file.h"
#include "host/shared/worker_command.h"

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

// The command line of a worker as the launch says, for jobs of this task, opening relative names
// below spihost's own folder.
std::vector<std::string> CommandOf(const WorkerLaunch& launch, const std::string& module_path,
                                   Task task, const ConversionSettings& settings = {}) {
  std::error_code error;
  const WorkerOptions options = {task, settings, ShownName(std::filesystem::current_path(error)),
                                 launch.unix_names};
  return WorkerCommand(launch.program, module_path, options);
}

// The exit status of a command whose lines went to a reporter: 1 where stdout failed.
int StatusOf(int status, const Reporter& reporter) {
  if (reporter.OutputClosed() && Interruptions() == 0) {
    EndForClosedOutput();
  }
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
  const bool usable = RunJobs(
      jobs, {CommandOf(launch, module.module_path, task), launch.environment, 1, module.time_limit},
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
// be written is said once, not once a picture. Whether it takes names that differ in case as one
// is learnt there.
bool OutputFolderReady(Destination& destination, Reporter& reporter) {
  const std::string folder = destination.output_file.empty()
                                 ? destination.output_directory
                                 : ShownName(PathOf(destination.output_file).parent_path());
  std::string problem;
  if (!CheckOutputFolder(folder, destination.folds_case, problem)) {
    reporter.Problem(problem);
    return false;
  }
  return true;
}

// Where the outputs go, made ready before the first picture: the output folder made or checked,
// or for -o a stream opened, or what lies at OUT refused.
bool DestinationReady(Destination& destination, Reporter& reporter,
                      std::unique_ptr<OutputStream>& stream) {
  std::string problem;
  const OutputTarget target = destination.output_file.empty()
                                  ? OutputTarget::kFile
                                  : TargetOf(destination.output_file, problem);
  if (target == OutputTarget::kRefused) {
    reporter.Problem(problem);
    return false;
  }
  if (target == OutputTarget::kFile) {
    return OutputFolderReady(destination, reporter);
  }
  destination.stream = true;
  stream = std::make_unique<OutputStream>(destination.output_file);
  if (!stream->problem().empty()) {
    reporter.Problem(stream->problem());
    return false;
  }
  return true;
}

// Removes what earlier runs left in the folders the outputs go to.
void RemoveLeftoversBeside(const std::vector<Job>& jobs) {
  std::set<std::filesystem::path> folders;
  for (const Job& job : jobs) {
    if (!job.stream) {
      folders.insert(OutputPath(job).parent_path());
    }
  }
  for (const std::filesystem::path& folder : folders) {
    RemoveLeftovers(ShownName(folder));
  }
}

// Drops every line: for the questions a plan asks of the module before the conversion.
class Unsaid : public Messages {
 public:
  void Out(const std::string&) override {}
  void Problem(const std::string&) override {}
};

// Which of these jobs' files the module serves, asked in workers as probe asks; a file whose
// probe fails counts as served.
std::vector<bool> AskServed(const ModuleInUse& module, const WorkerLaunch& launch,
                            const ConvertOptions& options, const std::vector<Job>& jobs) {
  std::vector<Job> probes(jobs.size());
  for (size_t i = 0; i < jobs.size(); ++i) {
    probes[i].task = Task::kProbe;
    probes[i].input = jobs[i].input;
  }
  // A byte a job, not a bit: the workers' threads set them at once.
  std::vector<char> served(jobs.size(), 1);
  Unsaid unsaid;
  RunJobs(probes,
          {CommandOf(launch, module.module_path, Task::kProbe), launch.environment, options.jobs,
           module.time_limit},
          Interruptions(), unsaid, [&](const Job& job, const JobReport& report) {
            served[static_cast<size_t>(&job - probes.data())] =
                report.outcome != Outcome::kNotServed ? 1 : 0;
          });
  return std::vector<bool>(served.begin(), served.end());
}

// The object of a name settled before any worker ran.
std::string SettledObject(const SettledName& name) {
  return FileObject({name.input, name.outcome, name.output, name.message});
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
  std::vector<std::unique_ptr<NameList>> lists;
  std::vector<NameList*> readable;
  Destination destination = options.destination;
  WorkerLaunch launch;
  std::unique_ptr<OutputStream> stream;
  bool ready = true;
  {
    Reporter early;
    ready = ChooseLaunch(module, early, launch) && DestinationReady(destination, early, stream);
    for (const std::string& source : options.files_from) {
      lists.push_back(std::make_unique<NameList>(source, options.null_separated));
      if (lists.back()->problem().empty()) {
        readable.push_back(lists.back().get());
      } else {
        early.Problem(lists.back()->problem());
        ready = false;
      }
    }
  }
  // Planned whether or not the run can start, so that every name is accounted for.
  CatchInterruptions();
  const Plan plan =
      PlanConversion(options.inputs, readable, destination, [&](const std::vector<Job>& jobs) {
        return ready ? AskServed(module, launch, options, jobs) : std::vector<bool>(jobs.size());
      });
  for (const NameList* list : readable) {
    if (!list->problem().empty()) {
      Reporter().Problem(list->problem() + "; nothing was converted");
      ready = false;
    }
  }
  ready = ready && Interruptions() == 0;

  uintmax_t total_bytes = 0;
  for (const Job& job : plan.jobs) {
    total_bytes += job.size;
  }
  if (ready) {
    RemoveLeftoversBeside(plan.jobs);
  }
  Tally tally(plan.jobs.size() + plan.settled.size());
  const bool show_progress = ready && options.verbosity != Verbosity::kQuiet && isatty(2);
  Reporter reporter(total_bytes, show_progress ? &tally : nullptr,
                    destination.stream && destination.output_file == "-");
  PictureLines pictures(reporter, options.verbosity != Verbosity::kQuiet && !options.json);
  for (const SettledName& name : plan.settled) {
    if (name.outcome == Outcome::kFailed) {
      reporter.Problem(name.message);
    } else if (options.verbosity == Verbosity::kVerbose && !options.json) {
      reporter.Out(name.message);
    }
    tally.Add(name.outcome, 0);
    if (options.json) {
      reporter.Out(SettledObject(name));
    }
  }

  std::vector<char> finished(plan.jobs.size(), 0);  // set from the workers' threads
  std::atomic<uintmax_t> output_bytes{0};
  WorkerSettings workers = {CommandOf(launch, module.module_path, Task::kConvert, options.settings),
                            launch.environment, options.jobs, module.time_limit};
  if (stream != nullptr) {
    workers.stream = [&stream](const std::string& bytes) { return stream->Write(bytes); };
  }
  const bool usable =
      ready &&
      RunJobs(plan.jobs, workers, Interruptions(), pictures,
              [&](const Job& job, const JobReport& report) {
                finished[static_cast<size_t>(&job - plan.jobs.data())] = 1;
                tally.Add(report.outcome, job.size);
                output_bytes += report.output_bytes;
                if (options.json) {
                  reporter.Out(FileObject({job.input, report.outcome, ShownName(OutputPath(job)),
                                           report.problem, report.output_bytes, report.time,
                                           report.width, report.height}));
                }
              });
  reporter.Stop();
  ReleaseInterruptions();

  const bool interrupted = Interruptions() > 0;
  const int status = interrupted                                    ? InterruptedStatus()
                     : !usable || tally.Count(Outcome::kFailed) > 0 ? 1
                                                                    : 0;
  if (options.json) {
    for (size_t i = 0; i < plan.jobs.size(); ++i) {
      if (!finished[i]) {
        reporter.Out(FileObject({plan.jobs[i].input, Outcome::kNotStarted, "", ""}));
      }
    }
    reporter.Out(TotalsObject(tally, output_bytes, reporter.Seconds(), StatusOf(status, reporter)));
  } else if (usable && (interrupted || options.verbosity != Verbosity::kQuiet)) {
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
