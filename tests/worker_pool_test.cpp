// The parent's side of the workers against workers that misbehave: played by shell scripts that
// say what a broken or hostile worker would. Whatever a worker says, the parent keeps its time
// limits, counts only what it can check, and leaves none of the worker's files behind.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "host/parent/worker_pool.h"
#include "host/shared/worker_protocol.h"
#include "testing/files.h"

namespace {

namespace fs = std::filesystem;
using spihost::Job;
using spihost::Outcome;

// What the pool said, in order.
class Collected : public spihost::Messages {
 public:
  void Out(const std::string& line) override { Add("out: " + line); }
  void Problem(const std::string& line) override { Add("problem: " + line); }
  std::vector<std::string> lines;

 private:
  void Add(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines.push_back(line);
  }
  std::mutex mutex_;
};

// A line as printf writes it in a shell script: tabs and the line end as escapes.
std::string Printf(const std::string& line) {
  std::string escaped;
  for (char c : line) {
    escaped += c == '\t' ? std::string("\\t") : std::string(1, c);
  }
  return "printf '" + escaped + "\\n'; ";
}

struct PoolRun {
  bool usable;
  std::vector<Outcome> outcomes;
  std::vector<std::string> lines;
};

// Runs one conversion job (job id 0) through workers that run this script, with a time limit of
// 2 s. The shell's own notices on its standard error (a child it saw killed) are dropped: the
// parent would pass them on as what the worker printed, at times and at others not.
PoolRun RunScript(const std::string& script, const Job& job) {
  Collected messages;
  std::vector<Outcome> outcomes;
  const std::atomic<int> no_interruptions{0};
  const bool usable = spihost::RunJobs(
      {job}, {{"/bin/sh", "-c", "exec 2>/dev/null; " + script}, {}, 1, std::chrono::seconds(2)},
      no_interruptions, messages, [&outcomes](const Job&, const spihost::JobReport& report) {
        outcomes.push_back(report.outcome);
      });
  return {usable, outcomes, messages.lines};
}

const std::string kReady = Printf(spihost::worker_protocol::ReadyLine());

class WorkerPool : public ::testing::Test {
 protected:
  WorkerPool() {
    job_.task = spihost::Task::kConvert;
    job_.input = "in.pac";
    job_.output_folder = folder_.path();
    job_.output_name = "out.png";
  }
  fs::path Path(const std::string& name) const { return fs::u8path(folder_.path()) / name; }

  // A program the worker starts, which holds its output for this long and then leaves a file
  // saying it lived that long: no parent that ends the worker in time lets it.
  std::string LivesOn(int seconds) const {
    return "sh -c 'sleep " + std::to_string(seconds) + "; touch \"" + Path("outlived").string() +
           "\"'";
  }

  test_files::ScratchFolder folder_;
  Job job_;
};

TEST_F(WorkerPool, TakesOnlyWhatAWorkerOfItsOwnSays) {
  const std::string temporary = Path(".spihost-0123456789abcdef").string();
  const std::string victim = Path("victim.txt").string();
  const struct {
    const char* what;
    std::string script;
    std::string problem;
  } cases[] = {
      {"a done line with an outcome that is none",
       kReady + "read job; " + Printf("done\t0\tconvertedx") + LivesOn(5),
       "problem: in.pac: its worker said 'done\t0\tconvertedx', which is not an answer to it"},
      {"a done line for another job",
       kReady + "read job; " + Printf("done\t1\tconverted") + LivesOn(5),
       "problem: in.pac: its worker said 'done\t1\tconverted', which is not an answer to it"},
      {"an outcome no conversion has",
       kReady + "read job; " + Printf("done\t0\tanswered") + LivesOn(5),
       "which is not an answer to it"},
      {"converted, with no output written",
       kReady + "read job; " + Printf("done\t0\tconverted") + "read next",
       "problem: in.pac: its worker said it was converted, but " + Path("out.png").string() +
           " is not there"},
      {"a line that never ends",
       kReady + "read job; head -c 70000 /dev/zero | tr '\\0' x; " + LivesOn(5),
       "problem: in.pac: its worker sent a line longer than 65536 bytes"},
      {"lines without end, and no answer",
       kReady + "read job; while :; do " + Printf("out\t0\tstill working") + "sleep 0.01; done",
       "problem: in.pac: timed out after 2 s"},
      {"a temporary file, then no answer",
       kReady + "read job; " + Printf("temporary\t0\t.spihost-0123456789abcdef") + "touch '" +
           temporary + "'; " + LivesOn(30),
       "problem: in.pac: timed out after 2 s"},
      {"a temporary file that is not its to name",
       kReady + "read job; touch '" + victim + "'; " + Printf("temporary\t0\tvictim.txt") +
           LivesOn(30),
       "problem: in.pac: its worker said 'temporary\t0\tvictim.txt', which is not an answer to it"},
      {"an end without an answer", kReady + "read job; exit 3",
       "problem: in.pac: its worker ended without an answer (exit status 3)"},
  };
  for (const auto& c : cases) {
    const PoolRun run = RunScript(c.script, job_);
    EXPECT_TRUE(run.usable) << c.what;
    EXPECT_EQ(run.outcomes, std::vector<Outcome>{Outcome::kFailed}) << c.what;
    ASSERT_FALSE(run.lines.empty()) << c.what;
    EXPECT_NE(run.lines.back().find(c.problem), std::string::npos)
        << c.what << ": " << run.lines.back();
    // Promptly: within the time limit and its grace, not after what the worker started.
    EXPECT_FALSE(fs::exists(Path("outlived"))) << c.what << ": waited for the worker's program";
    fs::remove(Path("outlived"));
    EXPECT_FALSE(fs::exists(temporary)) << c.what << ": the temporary file is left";
  }
  EXPECT_TRUE(fs::exists(victim)) << "removed a file the worker named";
}

TEST_F(WorkerPool, SaysOnceWhyNoWorkerStarts) {
  const struct {
    const char* what;
    std::string script;
    std::string problem;
  } cases[] = {
      {"another spihost", Printf("ready\tspihost 0.0.1") + "sleep 5",
       "problem: a worker of another spihost answered (spihost 0.0.1)"},
      {"a plug-in's line first", Printf("hello from a plug-in") + kReady + "sleep 5",
       "problem: a worker did not start: it said 'hello from a plug-in'"},
      {"an unusable module", Printf("unusable\tm.spi: not a module") + "sleep 5",
       "problem: m.spi: not a module"},
      {"no line at all", "exit 4", "problem: a worker did not start (exit status 4)"},
  };
  for (const auto& c : cases) {
    const PoolRun run = RunScript(c.script, job_);
    EXPECT_FALSE(run.usable) << c.what;
    EXPECT_TRUE(run.outcomes.empty()) << c.what;
    EXPECT_EQ(run.lines, std::vector<std::string>{c.problem}) << c.what;
  }
}

}  // namespace
