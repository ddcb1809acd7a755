/*
 * Builds and reads the tab-separated lines of the worker protocol. Each field is escaped on the
 * way out. An incoming line is split on raw tabs before each field is unescaped, so an escaped tab
 * never splits a field.
 */
#include "host/worker_protocol.h"

#include <vector>

#include "host/picture_files.h"

namespace spihost::worker_protocol {
namespace {

std::string Escape(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    switch (c) {
      case '\\':
        // Escaping the backslash itself makes every backslash in the result the start of an
        // escape, so Unescape can undo each one.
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

std::string Unescape(const std::string& text) {
  std::string plain;
  for (size_t i = 0; i < text.size(); ++i) {
    // A backslash at the very end of the text is kept as it stands. Any other backslash yields the
    // character after it, mapped: backslash-t gives a tab, backslash-x gives x.
    if (text[i] != '\\' || i + 1 == text.size()) {
      plain += text[i];
      continue;
    }
    const char next = text[++i];
    plain += next == 't' ? '\t' : next == 'n' ? '\n' : next == 'r' ? '\r' : next;
  }
  return plain;
}

std::vector<std::string> Fields(const std::string& line) {
  // The list starts with one field, so an empty line gives one empty field and a line with one raw
  // tab gives two.
  std::vector<std::string> fields(1);
  for (char c : line) {
    if (c == '\t') {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  for (std::string& field : fields) {
    field = Unescape(field);
  }
  return fields;
}

}  // namespace

std::string JobLine(const Job& job) {
  return Escape(job.input) + "\t" + Escape(job.output.u8string()) + "\t" + (job.named ? "1" : "0");
}

std::optional<Job> ParseJob(const std::string& line) {
  const std::vector<std::string> fields = Fields(line);
  if (fields.size() != 3) {
    return std::nullopt;
  }
  // named is true only when the field is exactly "1"; the size is not in the line and is set to 0.
  return Job{fields[0], PathOf(fields[1]), fields[2] == "1", 0};
}

std::string OutLine(const std::string& text) {
  return "out\t" + Escape(text);
}

std::string ProblemLine(const std::string& text) {
  return "problem\t" + Escape(text);
}

std::string DoneLine(Outcome outcome) {
  return "done\t" + std::to_string(static_cast<int>(outcome));
}

Reply ParseReply(const std::string& line) {
  const std::vector<std::string> fields = Fields(line);
  if (fields.size() == 2 && fields[0] == "out") {
    return {Reply::Kind::kOut, fields[1], Outcome::kConverted};
  }
  if (fields.size() == 2 && fields[0] == "problem") {
    return {Reply::Kind::kProblem, fields[1], Outcome::kConverted};
  }
  // The outcome must be one digit below kOutcomeCount. With a count of 3, "done" with 2 is
  // accepted, but 3 or 12 is not.
  if (fields.size() == 2 && fields[0] == "done" && fields[1].size() == 1 && fields[1][0] >= '0' &&
      fields[1][0] < static_cast<char>('0' + kOutcomeCount)) {
    return {Reply::Kind::kDone, "", static_cast<Outcome>(fields[1][0] - '0')};
  }
  // Anything else, "ready" included, is unknown; it keeps the whole raw line as its text, with the
  // outcome failed.
  return {Reply::Kind::kUnknown, line, Outcome::kFailed};
}

}  // namespace spihost::worker_protocol
