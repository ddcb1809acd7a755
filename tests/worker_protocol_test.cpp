// The lines between spihost and its workers: every field arrives as it was sent, whatever it
// holds, and a line that is not exactly a reply of the protocol is taken for none.
#include <gtest/gtest.h>

#include <string>

#include "host/shared/worker_protocol.h"

namespace {

using spihost::Job;
using spihost::Outcome;
using spihost::Task;
using spihost::worker_protocol::ParseReply;
using spihost::worker_protocol::ParseRequest;
using Kind = spihost::worker_protocol::Reply::Kind;

// Names with everything the escaping touches, and escapes' look-alikes that it must not.
const std::string kAwkwardNames[] = {
    "plain.pac",
    "C:\\Pictures\\a.pac",
    "tab\there.pac",
    "line\nend\r\n.pac",
    "a backslash before t: \\t, and before n: \\n",
    "trailing backslash\\",
    "\\\\\\",
    "",
};

// Sends a job of each task with every awkward name in its text fields through JobLine and
// ParseRequest, and checks that each field comes back unchanged. Only a convert job carries an
// output folder, an output name, named and stream, and a describe job has no input.
TEST(WorkerProtocol, EveryJobArrivesAsItWasSent) {
  for (const std::string& name : kAwkwardNames) {
    for (const Task task : {Task::kDescribe, Task::kProbe, Task::kConvert}) {
      Job job;
      job.task = task;
      // A describe job keeps its input empty, so the name reaches the line through the probe and
      // convert jobs alone.
      job.input = task == Task::kDescribe ? "" : name;
      job.output_folder = task == Task::kConvert ? name + "-folder" : "";
      job.output_name = task == Task::kConvert ? "sub\t" + name : "";
      job.named = task == Task::kConvert;
      // Stream follows the parity of the name's length, so both values of the flag are sent across
      // the names. For example, "plain.pac" has 9 characters, so stream is false, and "" has 0, so
      // stream is true.
      job.stream = task == Task::kConvert && name.size() % 2 == 0;
      const std::string line = spihost::worker_protocol::JobLine(41, job);
      // The escaping must leave no raw newline in the line, even for "line\nend\r\n.pac", so that
      // the job stays on a single line.
      EXPECT_EQ(line.find('\n'), std::string::npos) << name;
      const auto request = ParseRequest(line);
      // ASSERT rather than EXPECT, because the checks after it dereference the request.
      ASSERT_TRUE(request) << line;
      EXPECT_FALSE(request->stop);
      EXPECT_EQ(request->id, 41u);
      EXPECT_EQ(request->job.task, task);
      EXPECT_EQ(request->job.input, job.input) << line;
      EXPECT_EQ(request->job.output_folder, job.output_folder) << line;
      EXPECT_EQ(request->job.output_name, job.output_name) << line;
      EXPECT_EQ(request->job.named, job.named);
      EXPECT_EQ(request->job.stream, job.stream);
    }
  }
  // What lay at the output's name, each kind of file the standard numbers (not_found is -1).
  for (int kind = -1; kind <= 8; ++kind) {
    // A default job, so from one round to the next only at_output differs.
    Job job;
    job.at_output = static_cast<std::filesystem::file_type>(kind);
    const auto request = ParseRequest(spihost::worker_protocol::JobLine(3, job));
    ASSERT_TRUE(request) << kind;
    EXPECT_EQ(request->job.at_output, job.at_output) << kind;
  }
  // A stop line parses to a request, which is dereferenced here, and its stop flag is set.
  EXPECT_TRUE(ParseRequest(spihost::worker_protocol::StopLine())->stop);
}

TEST(WorkerProtocol, EveryReplyArrivesAsItWasSent) {
  for (const std::string& text : kAwkwardNames) {
    // A NUL and a 0xff byte go after the name, so that a data reply must carry bytes that are not
    // text. The std::string(1, '\0') is needed because a "\0" literal concatenated as a char
    // pointer would add nothing.
    const std::string bytes = text + std::string(1, '\0') + "\xff";  // a picture's, in data
    const struct {
      std::string line;
      Kind kind;
      std::string text;
    } replies[] = {
        {spihost::worker_protocol::OutLine(7, text), Kind::kOut, text},
        {spihost::worker_protocol::ProblemLine(7, text), Kind::kProblem, text},
        {spihost::worker_protocol::TemporaryLine(7, text), Kind::kTemporary, text},
        {spihost::worker_protocol::DataLine(7, bytes), Kind::kData, bytes},
    };
    // Each reply that carries text or bytes must return the id 7, its kind and its payload
    // unchanged.
    for (const auto& reply : replies) {
      const auto parsed = ParseReply(reply.line);
      EXPECT_EQ(parsed.kind, reply.kind) << reply.line;
      EXPECT_EQ(parsed.id, 7u);
      EXPECT_EQ(parsed.text, reply.text) << reply.line;
    }
    // An unusable line takes no id, so only its kind and its text are checked.
    const auto unusable = ParseReply(spihost::worker_protocol::UnusableLine(text));
    EXPECT_EQ(unusable.kind, Kind::kUnusable);
    EXPECT_EQ(unusable.text, text);
  }
  // Every outcome is sent by name in a done line and must parse back to the same outcome with the
  // id 12.
  for (const Outcome outcome : {Outcome::kConverted, Outcome::kNotServed, Outcome::kKept,
                                Outcome::kFailed, Outcome::kInterrupted, Outcome::kAnswered}) {
    const auto done = ParseReply(spihost::worker_protocol::DoneLine(12, outcome));
    EXPECT_EQ(done.kind, Kind::kDone);
    EXPECT_EQ(done.id, 12u);
    EXPECT_EQ(done.outcome, outcome);
  }
  const auto retire = ParseReply(spihost::worker_protocol::RetireLine(12));
  EXPECT_EQ(retire.kind, Kind::kRetire);
  EXPECT_EQ(retire.id, 12u);
  const auto ready = ParseReply(spihost::worker_protocol::ReadyLine());
  EXPECT_EQ(ready.kind, Kind::kReady);
  EXPECT_EQ(ready.text, spihost::worker_protocol::ThisSpihost());
  // rfind with position 0 searches only at the start, so it returns 0 exactly when the ready text
  // begins with "spihost ".
  EXPECT_EQ(ready.text.rfind("spihost ", 0), 0u) << ready.text;
}

// Lines that are close to a reply but not exactly one must give kUnknown, and near-requests must
// give no request.
TEST(WorkerProtocol, TakesNothingButExactReplies) {
  // The cases cover a wrong case or trailing letters in an outcome, an outcome given as a number,
  // missing or extra fields, and ids with a leading zero, a sign, no digits, or 20 digits (beyond
  // 2^64 - 1). They also cover spaces in place of tabs, a backslash followed by a letter that is
  // no escape, and a backslash at the very end.
  const char* const not_replies[] = {
      "",
      "ready",
      "hello",
      "done\t1\tconvertedx",
      "done\t1\tConverted",
      "done\t1\t",
      "done\t1\t0",  // the number of an outcome, not its name
      "done\t1\tconverted\textra",
      "done\t01\tconverted",
      "done\t-1\tconverted",
      "done\t+1\tconverted",
      "done\t\tconverted",
      "done\t99999999999999999999\tconverted",
      "done 1 converted",
      "out\t1",
      "out\t1\tan escape \\x that is none",
      "out\t1\ta lone backslash at the end\\",
      "problem\tx\ttext",
      "temporary\t1\ta\tb",
      "retire\t1\tnow",
      "retire",
  };
  // Each of these lines must give kUnknown.
  for (const char* line : not_replies) {
    EXPECT_EQ(ParseReply(line).kind, Kind::kUnknown) << line;
  }
  for (const char* line :
       {"convert\t1\ta\tb\tc", "convert\t1\ta\tb\tc\t2", "convert\t1\ta\tb\tc\t1",
        "convert\t1\ta\tb\tc\t1\t2", "probe\t1", "stop\t1", "describe\tone", "paint\t1"}) {
    // Requests are refused when they are convert lines that stop short of a full job or end in
    // fields the parser does not take, a probe with no input, a stop with an extra field, an id
    // that is not a number, or an unknown verb.
    EXPECT_FALSE(ParseRequest(line)) << line;
  }
}

}  // namespace
