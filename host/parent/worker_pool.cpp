#include "host/parent/worker_pool.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "host/file_names.h"
#include "host/parent/worker_process.h"
#include "host/pictures/output_file.h"
#include "host/shared/worker_protocol.h"

namespace spihost {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using worker_protocol::Reply;

// How long a worker is given to answer after a stop before it is ended; to say its last lines
// once it has ended; and how often the time limits and the user's requests are looked at.
constexpr auto kStopGrace = std::chrono::seconds(2);
constexpr auto kEndedGrace = milliseconds(500);
constexpr auto kPollStep = milliseconds(100);

// How much of a line that is no answer a message quotes.
constexpr size_t kQuotedBytes = 80;

std::string Quoted(const std::string& line) {
  return "'" + (line.size() <= kQuotedBytes ? line : line.substr(0, kQuotedBytes) + "...") + "'";
}

// A time limit that a parent stopped past it (Ctrl-Z, a suspended machine) does not misjudge:
// once it has passed, what the worker said meanwhile is still read, for a moment from when that
// is first seen (the reader thread wakes with it), and the limit holds once nothing is waiting;
// a worker that keeps talking is cut off all the same.
class Deadline {
 public:
  explicit Deadline(std::chrono::seconds limit) : at_(Clock::now() + limit) {}

  bool Passed(WorkerProcess& worker) {
    const Clock::time_point now = Clock::now();
    if (now < at_) {
      return false;
    }
    if (noticed_ == Clock::time_point::max()) {
      noticed_ = now;
    }
    return (now >= noticed_ + kEndedGrace && !worker.HasOutputWaiting()) ||
           now >= noticed_ + kStopGrace;
  }

 private:
  const Clock::time_point at_;
  Clock::time_point noticed_ = Clock::time_point::max();
};

// A worker that has said it is ready, or why there is none.
struct StartedWorker {
  std::unique_ptr<WorkerProcess> worker;
  std::string problem;
  bool lacking = false;      // the system lacked a process, a pipe or a thread for it
  bool interrupted = false;  // the user asked to stop while it started
};

// What a worker prints on its standard error (whatever its plug-in prints), passed on as lines
// of spihost's own, escaped like every other.
std::function<void(const std::string&)> PrintedTo(Messages& messages) {
  return [&messages](const std::string& line) { messages.Problem("a worker printed: " + line); };
}

// Starts a worker and waits, within the time limit and until the user asks to stop, for it to say
// that the module is loaded.
StartedWorker StartWorker(const WorkerSettings& settings, const std::atomic<int>& interruptions,
                          Messages& messages) {
  auto worker =
      std::make_unique<WorkerProcess>(settings.command, settings.environment, PrintedTo(messages));
  if (!worker->started()) {
    return {nullptr, "cannot start a worker: " + worker->error(), true};
  }
  Deadline deadline(settings.time_limit);
  std::string line;
  WorkerProcess::Read read = WorkerProcess::Read::kTimedOut;
  while (read == WorkerProcess::Read::kTimedOut && interruptions == 0 &&
         !deadline.Passed(*worker)) {
    read = worker->ReadLine(line, kPollStep);
  }
  if (read == WorkerProcess::Read::kTimedOut && interruptions > 0) {
    worker->Kill();
    worker->Finish(milliseconds(0));
    return {nullptr, "", false, true};
  }
  const Reply reply =
      read == WorkerProcess::Read::kLine ? worker_protocol::ParseReply(line) : Reply{};
  if (reply.kind == Reply::Kind::kReady && reply.text == worker_protocol::ThisSpihost()) {
    return {std::move(worker), ""};
  }
  if (reply.kind == Reply::Kind::kUnusable) {
    worker->Finish(kStopGrace);
    return {nullptr, reply.text};
  }
  if (read != WorkerProcess::Read::kEnded) {
    worker->Kill();
  }
  const WorkerProcess::Ending ending = worker->Finish(kEndedGrace);
  if (reply.kind == Reply::Kind::kReady) {
    return {nullptr, "a worker of another spihost answered (" + reply.text + ")"};
  }
  if (read == WorkerProcess::Read::kLine) {
    return {nullptr, "a worker did not start: it said " + Quoted(line)};
  }
  if (read == WorkerProcess::Read::kTimedOut) {
    return {nullptr, "a worker did not start within " +
                         std::to_string(settings.time_limit.count()) + " s (--timeout)"};
  }
  return {nullptr,
          "a worker did not start" +
              (ending.text.empty() || ending.killed ? std::string() : " (" + ending.text + ")")};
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
    case Outcome::kPassedOver:
    case Outcome::kNotStarted:
      return false;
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
// is started when there is none and replaced when it had to be ended or retired itself.
class Slot {
 public:
  Slot(const WorkerSettings& settings, const std::atomic<int>& interruptions, Messages& messages)
      : settings_(settings),
        interruptions_(interruptions),
        messages_(messages),
        printed_to_(messages) {}

  void Adopt(std::unique_ptr<WorkerProcess> worker) { worker_ = std::move(worker); }

  // Starts a worker where there is none; none, and why, when it cannot be started.
  StartedWorker Ready() {
    if (worker_ != nullptr) {
      return {};
    }
    // What the worker prints is no job's problem: it goes straight to the user.
    StartedWorker started = StartWorker(settings_, interruptions_, printed_to_);
    worker_ = std::move(started.worker);
    return started;
  }

  // Does a job with the worker Ready() gave.
  JobReport Run(size_t id, const Job& job) {
    const Clock::time_point start = Clock::now();
    output_bytes_ = 0;
    width_ = height_ = 0;
    const Outcome outcome = Converse(id, job);
    // A worker removes or renames its own temporary files; these are what one that was ended
    // left behind, beside the job's output.
    const std::filesystem::path folder = OutputPath(job).parent_path();
    for (const std::string& temporary : temporaries_) {
      std::error_code ignored;
      std::filesystem::remove(folder / PathOf(temporary), ignored);
    }
    temporaries_.clear();
    crash_.clear();
    stream_problem_.clear();
    return Report(outcome, start);
  }

  // The report of a job that failed without a worker.
  JobReport Failed(const Job& job, const std::string& problem) {
    return Report(Fail(job, problem), Clock::now());
  }

  // Lets the worker end as it does once its jobs are over.
  void Close() {
    if (worker_ != nullptr) {
      worker_->Finish(kStopGrace);
      worker_.reset();
    }
  }

 private:
  JobReport Report(Outcome outcome, Clock::time_point start) {
    const bool converted = outcome == Outcome::kConverted;
    JobReport report{outcome,
                     messages_.problem(),
                     output_bytes_,
                     std::chrono::duration_cast<milliseconds>(Clock::now() - start),
                     converted ? width_ : 0,
                     converted ? height_ : 0};
    messages_.Forget();
    return report;
  }

  // The job as it is sent: a conversion to a file says what lies at its output's name now, as
  // this system sees it, for a worker whose own system may not (a Windows one under Wine sees
  // neither links nor devices).
  static Job AsSent(const Job& job) {
    Job sent = job;
    if (job.task == Task::kConvert && !job.stream) {
      std::error_code error;
      const std::filesystem::file_type type =
          std::filesystem::symlink_status(OutputPath(job), error).type();
      sent.at_output = error ? std::filesystem::file_type::not_found : type;
    }
    return sent;
  }

  // Sends the job and reads the worker's lines until its outcome, the time limit or a stop. A
  // parent that was stopped past the limit (Ctrl-Z) reads what came meanwhile before it decides.
  Outcome Converse(size_t id, const Job& job) {
    Deadline deadline(settings_.time_limit);
    Clock::time_point stop_deadline = Clock::time_point::max();
    Clock::time_point ended_at = Clock::time_point::max();
    if (!worker_->WriteLine(worker_protocol::JobLine(id, AsSent(job)))) {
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
      if (deadline.Passed(*worker_)) {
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
           reply.kind == Reply::Kind::kRetire || reply.kind == Reply::Kind::kSize ||
           (reply.kind == Reply::Kind::kData && job.stream) ||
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
        case Reply::Kind::kRetire:
          retiring_ = true;
          break;
        case Reply::Kind::kSize:
          width_ = reply.width;
          height_ = reply.height;
          break;
        case Reply::Kind::kData:
          if (stream_problem_.empty()) {
            stream_problem_ = settings_.stream(reply.text);
          }
          output_bytes_ += reply.text.size();
          break;
        default:
          return Done(job, reply.outcome, line);
      }
    }
  }

  // The outcome a worker gave, once it is one this job can have and, for a converted picture,
  // its output exists. A worker that retired itself ends here.
  Outcome Done(const Job& job, Outcome outcome, const std::string& line) {
    if (!CanEnd(job.task, outcome)) {
      return NotAnAnswer(job, line);
    }
    if (retiring_) {
      retiring_ = false;
      Close();
    }
    if (outcome != Outcome::kConverted) {
      return outcome;
    }
    if (job.stream) {
      return stream_problem_.empty() ? outcome
                                     : Fail(job, ShownName(OutputPath(job)) +
                                                     ": cannot be written: " + stream_problem_);
    }
    const std::optional<uintmax_t> size = OutputSize(job);
    if (!size) {
      return Fail(job, "its worker said it was converted, but " + ShownName(OutputPath(job)) +
                           " is not there");
    }
    output_bytes_ = *size;
    return outcome;
  }

  // The worker ended in the middle of the job, or closed its channel: says how. One that is
  // still running after a moment is ended here, and said to have stopped answering.
  Outcome WorkerEnded(const Job& job) {
    const WorkerProcess::Ending ending = worker_->Finish(kEndedGrace);
    worker_.reset();
    if (!crash_.empty() || ending.crashed) {
      return Fail(job, "the plug-in crashed: " + (crash_.empty() ? ending.text : crash_));
    }
    if (ending.killed) {
      return Fail(job, "its worker closed its channel to spihost without an answer");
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
  Messages& printed_to_;
  std::unique_ptr<WorkerProcess> worker_;
  std::vector<std::string> temporaries_;
  std::string crash_;
  std::string stream_problem_;
  bool retiring_ = false;
  uintmax_t output_bytes_ = 0;
  int32_t width_ = 0;  // of the picture converted, as its size line said
  int32_t height_ = 0;
};

// The pool's slots at work: each takes jobs until none is left or the user asks to stop. A slot
// whose worker cannot be started for want of a process, pipe or thread hands its job back and
// leaves while another slot works on, said once; the last slot never leaves so. Jobs are taken
// in order, a job handed back first.
class Pool {
 public:
  Pool(const std::vector<Job>& jobs, const WorkerSettings& settings,
       const std::atomic<int>& interruptions, Messages& messages, const JobFinished& finished)
      : jobs_(jobs),
        settings_(settings),
        interruptions_(interruptions),
        messages_(messages),
        finished_(finished) {}

  // Counts a slot in, before it starts to work or its thread is started.
  void Enter() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++working_;
  }

  // Counts out a slot whose thread could not be started, and says so once.
  void Leave(const std::string& why) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      --working_;
    }
    SayFewer(why);
  }

  void Work(std::unique_ptr<WorkerProcess> worker) {
    Slot slot(settings_, interruptions_, messages_);
    slot.Adopt(std::move(worker));
    while (const std::optional<size_t> index = Take()) {
      const Job& job = jobs_[*index];
      StartedWorker started = slot.Ready();
      if (started.interrupted) {
        Leave("");  // the job is not started
        break;
      }
      if (started.lacking && HandBack(*index)) {
        SayFewer(started.problem);
        break;
      }
      finished_(
          job, started.problem.empty() ? slot.Run(*index, job) : slot.Failed(job, started.problem));
    }
    slot.Close();
  }

 private:
  // The next job; none once there is none or the user asked to stop, and the slot is counted out.
  std::optional<size_t> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (interruptions_ == 0 && !handed_back_.empty()) {
      const size_t index = handed_back_.back();
      handed_back_.pop_back();
      return index;
    }
    if (interruptions_ == 0 && next_ < jobs_.size()) {
      return next_++;
    }
    --working_;
    return std::nullopt;
  }

  // Hands a job back, and counts the slot out, while another slot works on.
  bool HandBack(size_t index) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (working_ <= 1) {
      return false;
    }
    --working_;
    handed_back_.push_back(index);
    return true;
  }

  void SayFewer(const std::string& why) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!why.empty() && !said_fewer_) {
      said_fewer_ = true;
      messages_.Problem(why + "; going on with the workers already running");
    }
  }

  const std::vector<Job>& jobs_;
  const WorkerSettings& settings_;
  const std::atomic<int>& interruptions_;
  Messages& messages_;
  const JobFinished& finished_;
  std::mutex mutex_;
  size_t next_ = 0;
  std::vector<size_t> handed_back_;
  size_t working_ = 0;
  bool said_fewer_ = false;
};

}  // namespace

bool RunJobs(const std::vector<Job>& jobs, const WorkerSettings& settings,
             const std::atomic<int>& interruptions, Messages& messages,
             const JobFinished& finished) {
  if (jobs.empty()) {
    return true;
  }
  // One worker first: a module that cannot be used is said once, before any job.
  StartedWorker first = StartWorker(settings, interruptions, messages);
  if (first.interrupted) {
    return true;  // no job started
  }
  if (first.worker == nullptr) {
    messages.Problem(first.problem);
    return false;
  }
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const size_t slots =
      std::min<size_t>(settings.workers == 0 ? cores : settings.workers, jobs.size());
  Pool pool(jobs, settings, interruptions, messages, finished);
  pool.Enter();
  std::vector<std::thread> threads;
  for (size_t number = 1; number < slots; ++number) {
    pool.Enter();
    try {
      threads.emplace_back([&pool] { pool.Work(nullptr); });
    } catch (const std::system_error& failure) {
      pool.Leave(std::string("cannot start a thread: ") + failure.what());
      break;
    }
  }
  pool.Work(std::move(first.worker));  // the first slot in this thread
  for (std::thread& thread : threads) {
    thread.join();
  }
  return true;
}

}  // namespace spihost
