/*
 * Runs jobs in worker processes. ConvertInWorkers starts threads that take job indices from a
 * shared atomic counter. Each thread keeps one worker: StartWorker starts it when needed and waits
 * for its ready line. ConvertThere sends a job, passes the worker's out and problem lines on to
 * the reporter, and returns the outcome from the done line. When ConvertThere has to end a worker
 * (timeout, stop or crash), it clears the pointer, so that thread's next job starts a fresh
 * worker.
 */
#include "host/worker_pool.h"

#include <algorithm>
#include <memory>
#include <thread>

#include "host/worker_process.h"
#include "host/worker_protocol.h"

namespace spihost {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long a worker may take to load the module (under an emulator, starting a process alone
// can take a minute), and to answer after Ctrl-C before it is ended.
constexpr auto kStartLimit = std::chrono::minutes(10);
// Counted from the first poll that sees the stop flag.
constexpr auto kStopGrace = std::chrono::seconds(2);
// The longest ReadLine wait between checks of the stop flag and the deadline.
constexpr auto kPollStep = milliseconds(100);

// A started worker that has said it is ready, or null once the reason has been reported.
std::unique_ptr<WorkerProcess> StartWorker(const WorkerSettings& settings, const Job& job,
                                           Reporter& reporter) {
  auto worker = std::make_unique<WorkerProcess>(settings.command);
  std::string line;
  if (!worker->started()) {
    reporter.Problem(job.input + ": cannot start a worker: " + worker->error());
    return nullptr;
  }
  // Anything but the exact ready line within kStartLimit counts as a failed start: a timeout, an
  // ended worker or other text.
  if (worker->ReadLine(line, kStartLimit) != WorkerProcess::Read::kLine ||
      line != worker_protocol::kReady) {
    // Killing first keeps Finish from waiting on a hung worker. When Finish returns text, it is
    // shown in parentheses.
    worker->Kill();
    const std::string ending = worker->Finish();
    reporter.Problem(job.input + ": a worker did not start" +
                     (ending.empty() ? std::string() : " (" + ending + ")"));
    return nullptr;
  }
  return worker;
}

// One job in the worker; clears worker when it had to be ended.
Outcome ConvertThere(std::unique_ptr<WorkerProcess>& worker, const Job& job,
                     const WorkerSettings& settings, const std::atomic<bool>& stop,
                     Reporter& reporter) {
  // The time limit covers the whole job, counted from just before the job line is sent.
  const Clock::time_point deadline = Clock::now() + settings.time_limit;
  Clock::time_point stop_deadline = Clock::time_point::max();
  if (worker->WriteLine(worker_protocol::JobLine(job))) {
    for (;;) {
      std::string line;
      const WorkerProcess::Read read = worker->ReadLine(line, kPollStep);
      // A worker that ends before its done line is reported as a crash below.
      if (read == WorkerProcess::Read::kEnded) {
        break;
      }
      if (read == WorkerProcess::Read::kLine) {
        const worker_protocol::Reply reply = worker_protocol::ParseReply(line);
        if (reply.kind == worker_protocol::Reply::Kind::kDone) {
          // The worker is kept for the thread's next job.
          return reply.outcome;
        }
        if (reply.kind == worker_protocol::Reply::Kind::kOut) {
          reporter.Out(reply.text);
        } else {
          // A reply of a kind other than out, problem or done is shown quoted after the input's
          // name.
          reporter.Problem(reply.kind == worker_protocol::Reply::Kind::kProblem
                               ? reply.text
                               : job.input + ": the worker said '" + reply.text + "'");
        }
        continue;
      }
      const Clock::time_point now = Clock::now();
      // The max value of stop_deadline marks that no Interrupt has been sent, so it is sent only
      // once. For example, a stop seen at 5 s gives the worker until 7 s to answer with its done
      // line.
      if (stop && stop_deadline == Clock::time_point::max()) {
        worker->Interrupt();  // it drops a picture not yet written and answers at once
        stop_deadline = now + kStopGrace;
      }
      if (now >= stop_deadline) {
        worker.reset();  // ended and waited for
        return Outcome::kInterrupted;
      }
      if (now >= deadline) {
        worker.reset();
        reporter.Problem(job.input + ": timed out after " +
                         std::to_string(settings.time_limit.count()) + " s");
        return Outcome::kFailed;
      }
    }
  }
  // Reached when the job line cannot be written or the worker ended without answering.
  const std::string ending = worker->Finish();
  worker.reset();
  reporter.Problem(job.input + ": the plug-in crashed: " +
                   (ending.empty() ? "its worker ended without an answer" : ending));
  return Outcome::kFailed;
}

}  // namespace

void ConvertInWorkers(const std::vector<Job>& jobs, const WorkerSettings& settings,
                      const std::atomic<bool>& stop, Reporter& reporter, Tally& tally) {
  // hardware_concurrency may return 0; max turns that into 1.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  // A workers setting of 0 means one per core, and there are never more threads than jobs. For
  // example, 3 jobs on 8 cores give 3 threads, and no jobs give none.
  const size_t slots =
      std::min<size_t>(settings.workers == 0 ? cores : settings.workers, jobs.size());
  std::atomic<size_t> next{0};
  std::vector<std::thread> threads;
  for (size_t slot = 0; slot < slots; ++slot) {
    threads.emplace_back([&] {
      std::unique_ptr<WorkerProcess> worker;
      // Each index is taken by one thread only. Once stop is set, jobs not yet taken are not
      // tallied.
      for (size_t index = next++; index < jobs.size() && !stop; index = next++) {
        const Job& job = jobs[index];
        if (worker == nullptr) {
          // A failed start leaves worker null, so this job is counted as failed and the next job
          // tries to start a worker again.
          worker = StartWorker(settings, job, reporter);
        }
        const Outcome outcome = worker == nullptr
                                    ? Outcome::kFailed
                                    : ConvertThere(worker, job, settings, stop, reporter);
        // Called from every thread at once.
        tally.Add(outcome, job.size);
      }
      if (worker != nullptr) {
        worker->Finish();
      }
    });
  }
  // Returns only after each thread has taken its last job and finished its worker.
  for (std::thread& thread : threads) {
    thread.join();
  }
}

}  // namespace spihost
