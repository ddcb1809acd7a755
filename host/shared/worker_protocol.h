// The lines a conversion and its worker processes exchange: the one contract between both sides.
// Fields are separated by tabs; a tab, line end or backslash inside a field is escaped (\t, \n,
// \r, \\). Every line the parent reads is at most kLongestLine bytes, and every reply after the
// first names the job it belongs to.
//
// To a worker:
//   describe ID | probe ID FILE | convert ID INPUT FOLDER NAME NAMED(0|1) STREAM(0|1) AT_OUTPUT
//                               one job at a time; a stream's picture goes back as data;
//                               AT_OUTPUT is what lies at the output's name as the parent
//                               sees it: absent, file, folder, link, fifo, character-device...
//   stop                        drop the picture in hand: the user pressed Ctrl-C
// From a worker:
//   ready spihost VERSION       the module is loaded; the first line, and said once
//   unusable REASON             the module cannot be used; the worker then ends
//   temporary ID NAME           a temporary file of this name is about to be made beside the
//                               job's output
//   out ID TEXT | problem ID TEXT   a line for the user's stdout or stderr
//   data ID BYTES               the next bytes of a picture written to a stream, at most
//                               kDataBytes of them
//   crashed ID TEXT             the plug-in crashed ("exception 0xC0000005"); the worker ends
//   retire ID                   the plug-in changed this process for good: the worker ends after
//                               this job, and is replaced
//   done ID OUTCOME             the job's end: converted, not-served, kept, failed,
//                               interrupted or answered
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "host/shared/job.h"

namespace spihost::worker_protocol {

inline constexpr size_t kLongestLine = 64 * 1024;
inline constexpr size_t kDataBytes = 16 * 1024;  // escaped, twice as many at most

// "spihost VERSION": what a ready line says. A parent takes only a worker of its own version.
std::string ThisSpihost();

// "describe", "probe" or "convert": a task's word in job lines and on a worker's command line.
const char* TaskName(Task task);
std::optional<Task> TaskNamed(const std::string& name);

std::string ReadyLine();
std::string UnusableLine(const std::string& reason);
std::string JobLine(size_t id, const Job& job);
std::string StopLine();

std::string TemporaryLine(size_t id, const std::string& name);
std::string CrashedLine(size_t id, const std::string& text);
std::string OutLine(size_t id, const std::string& text);
std::string ProblemLine(size_t id, const std::string& text);
std::string DataLine(size_t id, const std::string& bytes);
std::string RetireLine(size_t id);
// The size of the picture a job converted, sent before its done line.
std::string SizeLine(size_t id, int32_t width, int32_t height);
std::string DoneLine(size_t id, Outcome outcome);

// What a worker reads: a job with its id, or the request to stop; none for anything else.
struct Request {
  bool stop = false;
  size_t id = 0;
  Job job;
};
std::optional<Request> ParseRequest(const std::string& line);

// What a parent reads. kUnknown is any line that is not exactly one of the replies above.
struct Reply {
  enum class Kind {
    kReady,
    kUnusable,
    kTemporary,
    kOut,
    kProblem,
    kCrashed,
    kData,
    kRetire,
    kSize,
    kDone,
    kUnknown
  };
  Kind kind = Kind::kUnknown;
  size_t id = 0;
  std::string text;  // the reason, name or message; the version of a ready line
  Outcome outcome = Outcome::kFailed;
  int32_t width = 0;  // of a size line
  int32_t height = 0;
};
Reply ParseReply(const std::string& line);

}  // namespace spihost::worker_protocol
