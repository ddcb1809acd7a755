// The lines a conversion and its worker processes exchange, one home for both sides. To a worker:
// a job a line, "INPUT<tab>OUTPUT<tab>NAMED". From a worker: "ready" once it has loaded the
// module, then for each job its messages ("out<tab>TEXT", "problem<tab>TEXT") and
// "done<tab>OUTCOME". Tabs, line ends and backslashes inside a field are escaped.
#pragma once

#include <optional>
#include <string>

#include "host/inputs.h"
#include "host/tally.h"

namespace spihost::worker_protocol {

inline constexpr char kReady[] = "ready";

std::string JobLine(const Job& job);
// The job of a line, or none for a line that is not one (its size is not sent).
std::optional<Job> ParseJob(const std::string& line);

std::string OutLine(const std::string& text);
std::string ProblemLine(const std::string& text);
std::string DoneLine(Outcome outcome);

struct Reply {
  enum class Kind { kOut, kProblem, kDone, kUnknown } kind;
  std::string text;
  Outcome outcome;
};
Reply ParseReply(const std::string& line);

}  // namespace spihost::worker_protocol
