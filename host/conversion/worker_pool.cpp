#include "host/conversion/worker_pool.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

#include "host/conversion/worker_process.h"
#include "host/conversion/worker_protocol.h"
#include "host/file_names.h"
#include "host/pictures/output_file.h"

namespace spihost {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using worker_protocol::Reply;

// How long a worker may take to load the module (under an emulator, starting a process alone
// can take a minute); to answer after a stop before it is ended; to say its last lines once it
// has ended; and how often the time limits are looked at.
constexpr auto kStartLimit = std::chrono::minutes(10);
constexpr auto kStopGrace = std::chrono::seconds(2);
constexpr auto kEndedGrace = milliseconds(500);
constexpr auto kPollStep = milliseconds(100);

// How much of a line that is no answer a message quotes.
constexpr size_t kQuotedBytes = 80;

std::string Quoted(const std::string& line) {
  return "'" + (line.size() <= kQuotedBytes ? line : line.substr(0, kQuotedBytes) + "...") + "'";
}

// A worker that has said it is ready, or why there is none.
struct StartedWorker {
  std::unique_ptr<WorkerProcess> worker;
  std::string problem;
};

StartedWorker StartWorker(const WorkerSettings& settings) {
  auto worker = std::make_unique<WorkerProcess>(settings.command, settings.environment);
  if (!worker->started()) {
    return {nullptr, "cannot start a worker: " + worker->error()};
  }
  std::string line;
  const WorkerProcess::Read read = worker->ReadLine(line, kStartLimit);
  const Reply reply =
      read == WorkerProcess::Read::kLine ? worker_protocol::ParseReply(line) : Reply{};
  if (reply.kind == Reply::Kind::kReady && reply.text == worker_protocol::ThisSpihost()) {
    return {std::move(worker), ""};
  }
  if (reply.kind == Reply::Kind::kUnusable) {
    worker->Finish(kStopGrace);
    return {nullptr, reply.text};
  }
  worker->Kill();
  const WorkerProcess::Ending ending = worker->Finish(milliseconds(0));
  if (reply.kind == Reply::Kind::kReady) {
    return {nullptr, "a worker of another spihost answered (" + reply.text + ")"};
  }
  if (read == WorkerProcess::Read::kLine) {
    return {nullptr, "a worker did not start: it said " + Quoted(line)};
  }
  return {nullptr, "a worker did not start" + (read == WorkerProcess::Read::kTimedOut
                                                   ? std::string(" in time")
                                               : ending.text.empty() ? std::string()
                                                                     : " (" + ending.text + ")")};
}

// Whether a job of this task can end so.
bool CanEnd(Task task, Outcome outcome) {
  switch (outcome) {
    case Outcome::kConverted:
    case Outcome::kKept:
      return task == Task::kConvert;
    case Outcome::kNotServed:
      return task != Task::kDescribe;
    case Outcome::kAnswered:
      return task != Task::kConvert;
    case Outcome::kFailed:
    case Outcome::kInterrupted:
      return true;
  }
  return false;
}

// The size of a job's output, or none where it is not a file.
std::optional<uintmax_t> OutputSize(const Job& job) {
  const std::filesystem::path output = OutputPath(job);
  std::error_code error;
  if (std::filesystem::symlink_status(output, error).type() !=
      std::filesystem::file_type::regular) {
    return std::nullopt;
  }
  const uintmax_t size = std::filesystem::file_size(output, error);
  return error ? std::nullopt : std::optional<uintmax_t>(size);
}

// Passes a job's lines on, keeping its last problem for the job's report.
class JobMessages : public Messages {
 public:
  explicit JobMessages(Messages& messages) : messages_(messages) {}
  void Out(const std::string& line) override { messages_.Out(line); }
  void Problem(const std::string& line) override {
    problem_ = line;
    messages_.Problem(line);
  }
  const std::string& problem() const { return problem_; }
  void Forget() { problem_.clear(); }

 private:
  Messages& messages_;
  std::string problem_;
};

// One worker's place in the pool: the jobs it does one after another, each with a worker that
// is started when there is none and replaced when it had to be ended.
class Slot {
 public:
  Slot(const WorkerSettings& settings, const std::atomic<int>& interruptions, Messages& messages)
      : settings_(settings), interruptions_(interruptions), messages_(messages) {}

  void Adopt(std::unique_ptr<WorkerProcess> worker) { worker_ = std::move(worker); }

  JobReport Run(size_t id, const Job& job) {
    const Clock::time_point start = Clock::now();
    output_bytes_ = 0;
    const Outcome outcome = StartAndConverse(id, job);
    // A worker removes or renames its own temporary files; these are what one that was ended
    // left behind, beside the job's output.
    const std::filesystem::path folder = OutputPath(job).parent_path();
    for (const std::string& temporary : temporaries_) {
      std::error_code ignored;
      std::filesystem::remove(folder / PathOf(temporary), ignored);
    }
    temporaries_.clear();
    crash_.clear();
    JobReport report{outcome, messages_.problem(), output_bytes_,
                     std::chrono::duration_cast<milliseconds>(Clock::now() - start)};
    messages_.Forget();
    return report;
  }

  // Lets the worker end as it does once its jobs are over.
  void Close() {
    if (worker_ != nullptr) {
      worker_->Finish(kStopGrace);
      worker_.reset();
    }
  }

 private:
  Outcome StartAndConverse(size_t id, const Job& job) {
    if (worker_ == nullptr) {
      StartedWorker started = StartWorker(settings_);
      if (started.worker == nullptr) {
        return Fail(job, started.problem);
      }
      worker_ = std::move(started.worker);
    }
    return Converse(id, job);
  }

  // Sends the job and reads the worker's lines until its outcome, the time limit or a stop.
  Outcome Converse(size_t id, const Job& job) {
    const Clock::time_point deadline = Clock::now() + settings_.time_limit;
    Clock::time_point stop_deadline = Clock::time_point::max();
    Clock::time_point ended_at = Clock::time_point::max();
    if (!worker_->WriteLine(worker_protocol::JobLine(id, job))) {
      return WorkerEnded(job);
    }
    for (;;) {
      const Clock::time_point now = Clock::now();
      if (interruptions_ >= 1 && stop_deadline == Clock::time_point::max()) {
        worker_->WriteLine(worker_protocol::StopLine());  // it drops a picture not yet written
        stop_deadline = now + kStopGrace;
      }
      if (interruptions_ >= 2 || now >= stop_deadline) {
        EndWorker();
        return Outcome::kInterrupted;
      }
      if (now >= deadline) {
        EndWorker();
        return Fail(job, "timed out after " + std::to_string(settings_.time_limit.count()) + " s");
      }
      std::string line;
      switch (worker_->ReadLine(line, kPollStep)) {
        case WorkerProcess::Read::kLine:
          break;
        case WorkerProcess::Read::kEnded:
          return WorkerEnded(job);
        case WorkerProcess::Read::kOverlong:
          EndWorker();
          return Fail(job, "its worker sent a line longer than " +
                               std::to_string(worker_protocol::kLongestLine) + " bytes");
        case WorkerProcess::Read::kTimedOut:
          // Ended, though something it started may hold its output open: its last lines have
          // had time to arrive.
          if (ended_at == Clock::time_point::max() && worker_->HasEnded()) {
            ended_at = now;
          }
          if (ended_at != Clock::time_point::max() && now - ended_at >= kEndedGrace) {
            return WorkerEnded(job);
          }
          continue;
      }
      const Reply reply = worker_protocol::ParseReply(line);
      const bool about_this_job =
          reply.id == id &&
          (reply.kind == Reply::Kind::kOut || reply.kind == Reply::Kind::kProblem ||
           reply.kind == Reply::Kind::kCrashed || reply.kind == Reply::Kind::kDone ||
           (reply.kind == Reply::Kind::kTemporary && IsTemporaryName(reply.text)));
      if (!about_this_job) {
        return NotAnAnswer(job, line);
      }
      switch (reply.kind) {
        case Reply::Kind::kTemporary:
          temporaries_.push_back(reply.text);
          break;
        case Reply::Kind::kOut:
          messages_.Out(reply.text);
          break;
        case Reply::Kind::kProblem:
          messages_.Problem(reply.text);
          break;
        case Reply::Kind::kCrashed:
          crash_ = reply.text;  // said by the worker before it ends; its exit status may not say
          break;
        default:
          return Done(job, reply.outcome, line);
      }
    }
  }

  // The outcome a worker gave, once it is one this job can have and, for a converted picture,
  // its output exists.
  Outcome Done(const Job& job, Outcome outcome, const std::string& line) {
    if (!CanEnd(job.task, outcome)) {
      return NotAnAnswer(job, line);
    }
    if (outcome != Outcome::kConverted) {
      return outcome;
    }
    const std::optional<uintmax_t> size = OutputSize(job);
    if (!size) {
      return Fail(job, "its worker said it was converted, but " + ShownName(OutputPath(job)) +
                           " is not there");
    }
    output_bytes_ = *size;
    return outcome;
  }

  // The worker ended in the middle of the job: says how.
  Outcome WorkerEnded(const Job& job) {
    const WorkerProcess::Ending ending = worker_->Finish(milliseconds(0));
    worker_.reset();
    if (!crash_.empty() || ending.crashed) {
      return Fail(job, "the plug-in crashed: " + (crash_.empty() ? ending.text : crash_));
    }
    if (ending.text.rfind("signal ", 0) == 0) {
      return Fail(job, "its worker was ended by " + ending.text);
    }
    return Fail(job, "its worker ended without an answer" +
                         (ending.text.empty() ? std::string() : " (" + ending.text + ")"));
  }

  // The worker said something that is no answer to the job: it is not to be trusted further.
  Outcome NotAnAnswer(const Job& job, const std::string& line) {
    EndWorker();
    return Fail(job, "its worker said " + Quoted(line) + ", which is not an answer to it");
  }

  void EndWorker() {
    worker_->Kill();
    worker_->Finish(milliseconds(0));
    worker_.reset();
  }

  Outcome Fail(const Job& job, const std::string& message) {
    messages_.Problem(job.input + ": " + message);
    return Outcome::kFailed;
  }

  const WorkerSettings& settings_;
  const std::atomic<int>& interruptions_;
  JobMessages messages_;
  std::unique_ptr<WorkerProcess> worker_;
  std::vector<std::string> temporaries_;
  std::string crash_;
  uintmax_t output_bytes_ = 0;
};

}  // namespace

bool RunJobs(const std::vector<Job>& jobs, const WorkerSettings& settings,
             const std::atomic<int>& interruptions, Messages& messages,
             const JobFinished& finished) {
  if (jobs.empty()) {
    return true;
  }
  // One worker first: a module that cannot be used is said once, before any job.
  StartedWorker first = StartWorker(settings);
  if (first.worker == nullptr) {
    messages.Problem(first.problem);
    return false;
  }
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const size_t slots =
      std::min<size_t>(settings.workers == 0 ? cores : settings.workers, jobs.size());
  std::atomic<size_t> next{0};
  std::vector<std::thread> threads;
  for (size_t number = 0; number < slots; ++number) {
    std::unique_ptr<WorkerProcess> worker = number == 0 ? std::move(first.worker) : nullptr;
    threads.emplace_back([&, worker = std::move(worker)]() mutable {
      Slot slot(settings, interruptions, messages);
      slot.Adopt(std::move(worker));
      for (size_t index = next++; index < jobs.size() && interruptions == 0; index = next++) {
        finished(jobs[index], slot.Run(index, jobs[index]));
      }
      slot.Close();
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  return true;
}

}  // namespace spihost
