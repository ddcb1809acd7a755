/*
 * Encodes the lines that parent and worker exchange. Each line is a set of tab-separated fields,
 * and each field is escaped so that its own tabs, newlines, carriage returns and backslashes
 * cannot split it. The first field names the message and the second is usually a job id. Requests
 * go from parent to worker (a job or "stop") and replies come back. ParseRequest and ParseReply
 * check the field counts and values, returning none or a default Reply for anything else. Tasks,
 * outcomes and file types travel as words looked up by their index in tables, so those tables must
 * keep their enumerations' order.
 */
#include "host/shared/worker_protocol.h"

#include <iterator>
#include <vector>

namespace spihost::worker_protocol {
namespace {

// Each outcome's name on the wire, in the order of the enumeration.
// The last two are the parent's own, and no worker's answer.
constexpr const char* kOutcomeNames[kOutcomeCount] = {"converted",   "not-served",  "kept",
                                                      "failed",      "interrupted", "answered",
                                                      "passed-over", "not-started"};
// TaskName and TaskNamed index this table by Task's value, so its order must stay describe, probe,
// convert.
constexpr const char* kTaskNames[] = {"describe", "probe", "convert"};

// What may lie at an output's name, by the values the standard gives the kinds of file, from
// not_found (-1) to unknown (8).
constexpr const char* kFileTypeNames[] = {
    "absent",           "none", "file",   "folder", "link", "block-device",
    "character-device", "fifo", "socket", "unknown"};

// Only the four characters that could break a field or a line are escaped. A name "a<TAB>b" is
// sent as "a\tb", with a literal backslash followed by t.
std::string Escape(const std::string& text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\\':
        escaped += "\\\\";
        break;
      case '\t':
        escaped += "\\t";
        break;
      case '\n':
        escaped += "\\n";
        break;
      case '\r':
        escaped += "\\r";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

// The field's text, or none when it holds an escape that Escape does not write.
std::optional<std::string> Unescape(const std::string& field) {
  std::string plain;
  plain.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '\\') {
      plain += field[i];
      continue;
    }
    // A backslash at the very end of the field reads next as 0, which falls to the default and
    // rejects the field.
    const char next = ++i < field.size() ? field[i] : 0;
    switch (next) {
      case '\\':
        plain += '\\';
        break;
      case 't':
        plain += '\t';
        break;
      case 'n':
        plain += '\n';
        break;
      case 'r':
        plain += '\r';
        break;
      default:
        return std::nullopt;
    }
  }
  return plain;
}

// The unescaped fields of a line, or none when one of them is malformed.
std::optional<std::vector<std::string>> Fields(const std::string& line) {
  std::vector<std::string> fields;
  for (size_t start = 0;;) {
    const size_t end = line.find('\t', start);
    // When no tab follows, end is npos and npos - start exceeds what remains, so substr takes the
    // rest of the line. An empty line therefore gives one empty field.
    std::optional<std::string> field = Unescape(line.substr(start, end - start));
    if (!field) {
      return std::nullopt;
    }
    fields.push_back(std::move(*field));
    if (end == std::string::npos) {
      return fields;
    }
    start = end + 1;
  }
}

std::string Line(std::initializer_list<std::string> fields) {
  std::string line;
  for (const std::string& field : fields) {
    line += (line.empty() ? "" : "\t") + Escape(field);
  }
  return line;
}

// A job id: decimal digits, no sign, no leading zero but for 0 itself.
std::optional<size_t> ParseId(const std::string& text) {
  // At most eighteen digits keeps the value below 10^18, which std::stoull converts without
  // overflow. The leading-zero rule gives each id exactly one spelling.
  if (text.empty() || text.size() > 18 ||
      text.find_first_not_of("0123456789") != std::string::npos ||
      (text[0] == '0' && text.size() > 1)) {
    return std::nullopt;
  }
  return static_cast<size_t>(std::stoull(text));
}

template <size_t N>
std::optional<size_t> IndexOf(const char* const (&names)[N], const std::string& name) {
  for (size_t i = 0; i < N; ++i) {
    if (name == names[i]) {
      return i;
    }
  }
  return std::nullopt;
}

}  // namespace

std::string ThisSpihost() {
  return "spihost " LUMIVAR_VERSION;
}

const char* TaskName(Task task) {
  return kTaskNames[static_cast<size_t>(task)];
}

std::optional<Task> TaskNamed(const std::string& name) {
  const std::optional<size_t> task = IndexOf(kTaskNames, name);
  return task ? std::optional<Task>(static_cast<Task>(*task)) : std::nullopt;
}

std::string ReadyLine() {
  return Line({"ready", ThisSpihost()});
}

std::string UnusableLine(const std::string& reason) {
  return Line({"unusable", reason});
}

std::string JobLine(size_t id, const Job& job) {
  const std::string task = TaskName(job.task);
  switch (job.task) {
    case Task::kDescribe:
      return Line({task, std::to_string(id)});
    case Task::kProbe:
      return Line({task, std::to_string(id), job.input});
    case Task::kConvert:
      break;
  }
  // The fields after task and id are the input, the folder, the name, named and stream as "1" or
  // "0", and the output's file type shifted up by one. For example, fifo (value 6) is sent as
  // kFileTypeNames[7], "fifo", and not_found (-1) is sent as "absent".
  return Line({task, std::to_string(id), job.input, job.output_folder, job.output_name,
               job.named ? "1" : "0", job.stream ? "1" : "0",
               kFileTypeNames[static_cast<int>(job.at_output) + 1]});
}

std::string StopLine() {
  return "stop";
}

std::string TemporaryLine(size_t id, const std::string& name) {
  return Line({"temporary", std::to_string(id), name});
}

std::string CrashedLine(size_t id, const std::string& text) {
  return Line({"crashed", std::to_string(id), text});
}

std::string OutLine(size_t id, const std::string& text) {
  return Line({"out", std::to_string(id), text});
}

std::string ProblemLine(size_t id, const std::string& text) {
  return Line({"problem", std::to_string(id), text});
}

std::string DataLine(size_t id, const std::string& bytes) {
  return Line({"data", std::to_string(id), bytes});
}

std::string RetireLine(size_t id) {
  return Line({"retire", std::to_string(id)});
}

std::string SizeLine(size_t id, int32_t width, int32_t height) {
  return Line({"size", std::to_string(id), std::to_string(width), std::to_string(height)});
}

std::string DoneLine(size_t id, Outcome outcome) {
  return Line({"done", std::to_string(id), kOutcomeNames[static_cast<size_t>(outcome)]});
}

std::optional<Request> ParseRequest(const std::string& line) {
  // "stop" is the only request without an id, and it is matched whole before the line is split.
  if (line == StopLine()) {
    return Request{true, 0, {}};
  }
  const std::optional<std::vector<std::string>> fields = Fields(line);
  if (!fields || fields->size() < 2) {
    return std::nullopt;
  }
  const std::vector<std::string>& f = *fields;
  const std::optional<Task> task = TaskNamed(f[0]);
  const std::optional<size_t> id = ParseId(f[1]);
  if (!task || !id) {
    return std::nullopt;
  }
  Request request{false, *id, {}};
  request.job.task = *task;
  // These counts include the task and the id. Describe has nothing more, probe adds the input, and
  // convert adds input, folder, name, two flags and the file type.
  const size_t expected = request.job.task == Task::kDescribe ? 2
                          : request.job.task == Task::kProbe  ? 3
                                                              : 8;
  if (f.size() != expected) {
    return std::nullopt;
  }
  if (request.job.task == Task::kConvert) {
    if ((f[5] != "0" && f[5] != "1") || (f[6] != "0" && f[6] != "1")) {
      return std::nullopt;
    }
    const std::optional<size_t> at_output = IndexOf(kFileTypeNames, f[7]);
    if (!at_output) {
      return std::nullopt;
    }
    request.job.at_output =
        static_cast<std::filesystem::file_type>(static_cast<int>(*at_output) - 1);
    request.job.stream = f[6] == "1";
    request.job.output_folder = f[3];
    request.job.output_name = f[4];
    request.job.named = f[5] == "1";
  }
  if (request.job.task != Task::kDescribe) {
    request.job.input = f[2];
  }
  return request;
}

Reply ParseReply(const std::string& line) {
  using Kind = Reply::Kind;
  const std::optional<std::vector<std::string>> fields = Fields(line);
  if (!fields) {
    return {};
  }
  const std::vector<std::string>& f = *fields;
  if (f.size() == 2 && (f[0] == "ready" || f[0] == "unusable")) {
    // Ready and unusable carry text where other replies carry an id, so their id is 0.
    return {f[0] == "ready" ? Kind::kReady : Kind::kUnusable, 0, f[1], Outcome::kFailed};
  }
  const std::optional<size_t> id = f.size() >= 2 ? ParseId(f[1]) : std::nullopt;
  if (f.size() == 2 && f[0] == "retire" && id) {
    return {Kind::kRetire, *id, "", Outcome::kFailed};
  }
  if (f.size() == 4 && f[0] == "size" && id) {
    const std::optional<size_t> width = ParseId(f[2]), height = ParseId(f[3]);
    // ParseId is used for the dimensions too, so a sign or a leading zero is refused. A value
    // above INT32_MAX could not be the int32_t that SizeLine was given.
    if (!width || !height || *width > INT32_MAX || *height > INT32_MAX) {
      return {};
    }
    return {Kind::kSize,
            *id,
            "",
            Outcome::kFailed,
            static_cast<int32_t>(*width),
            static_cast<int32_t>(*height)};
  }
  // Every remaining kind has exactly three fields: its name, the id, and either a text or an
  // outcome.
  if (f.size() != 3 || !id) {
    return {};
  }
  if (f[0] == "done") {
    // The index found is the Outcome value itself, because kOutcomeNames follows the enumeration's
    // order.
    const std::optional<size_t> outcome = IndexOf(kOutcomeNames, f[2]);
    if (!outcome) {
      return {};
    }
    return {Kind::kDone, *id, "", static_cast<Outcome>(*outcome)};
  }
  constexpr const char* kTextReplies[] = {"temporary", "out", "problem", "crashed", "data"};
  const std::optional<size_t> kind = IndexOf(kTextReplies, f[0]);
  if (!kind) {
    return {};
  }
  // kKinds runs parallel to kTextReplies, so "out" at index 1 gives kOut.
  constexpr Kind kKinds[] = {Kind::kTemporary, Kind::kOut, Kind::kProblem, Kind::kCrashed,
                             Kind::kData};
  return {kKinds[*kind], *id, f[2], Outcome::kFailed};
}

}  // namespace spihost::worker_protocol
