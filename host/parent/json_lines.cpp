#include "host/parent/json_lines.h"

#include <cstdio>

#include "host/shared/utf8.h"

namespace spihost {
namespace {

std::string Escape(unsigned value) {
  char escape[8];
  std::snprintf(escape, sizeof escape, "\\u%04x", value);
  return escape;
}

std::string Number(uintmax_t value) {
  return std::to_string(value);
}

}  // namespace

std::string OutcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::kConverted:
      return "converted";
    case Outcome::kNotServed:
      return "not served";
    case Outcome::kKept:
      return "kept";
    case Outcome::kInterrupted:
      return "interrupted";
    case Outcome::kPassedOver:
      return "passed over";
    case Outcome::kNotStarted:
      return "not started";
    case Outcome::kFailed:
    // kFailed and kAnswered both fall through to the shared "failed".
    case Outcome::kAnswered:
      break;
  }
  return "failed";
}

std::string JsonString(const std::string& text) {
  std::string json = "\"";
  for (size_t at = 0; at < text.size();) {
    const auto byte = static_cast<unsigned char>(text[at]);
    const size_t length = Utf8SequenceLength(text, at);
    if (length == 0) {
      json += Escape(0xDC00 + byte);  // a byte that is no UTF-8, as surrogateescape spells it
      ++at;
    } else if (byte == '"' || byte == '\\') {
      json += std::string("\\") + static_cast<char>(byte);
      ++at;
    } else if (byte == '\n' || byte == '\t' || byte == '\r') {
      json += byte == '\n' ? "\\n" : byte == '\t' ? "\\t" : "\\r";
      ++at;
    } else if (byte < 0x20 || byte == 0x7F) {
      json += Escape(byte);
      ++at;
    } else if (IsC1Control(text, at, length) || IsBidiControl(CodePointAt(text, at, length))) {
      json += Escape(CodePointAt(text, at, length));  // as spihost prints it
      at += length;
    } else {
      json.append(text, at, length);
      at += length;
    }
  }
  return json + "\"";
}

std::string FileObject(const FileResult& result) {
  const bool has_output = result.outcome == Outcome::kConverted || result.outcome == Outcome::kKept;
  // A converted picture whose width is 0 still gets null for width and height.
  const bool has_size = result.outcome == Outcome::kConverted && result.width > 0;
  // Problems are said "INPUT: reason"; the object names the input already.
  const std::string named = result.input + ": ";
  // Example: input "a.bmp" with message "a.bmp: cannot be read" gives "cannot be read". A message
  // without that prefix, an empty one included, stays whole.
  const std::string reason = result.message.compare(0, named.size(), named) == 0
                                 ? result.message.substr(named.size())
                                 : result.message;
  return "{\"input\": " + JsonString(result.input) +
         ", \"output\": " + (has_output ? JsonString(result.output) : "null") +
         ", \"outcome\": " + JsonString(OutcomeName(result.outcome)) +
         ", \"message\": " + JsonString(reason) +
         ", \"width\": " + (has_size ? Number(static_cast<uintmax_t>(result.width)) : "null") +
         ", \"height\": " + (has_size ? Number(static_cast<uintmax_t>(result.height)) : "null") +
         ", \"bytes\": " + Number(result.bytes) +
         ", \"milliseconds\": " + Number(static_cast<uintmax_t>(result.time.count())) + "}";
}

std::string TotalsObject(const Tally& tally, uintmax_t bytes, double seconds, int exit_status) {
  std::string totals;
  // "not started" comes from tally.NotStarted() and closes the object. The loop's trailing ", "
  // therefore always precedes it, and no comma is left dangling.
  for (const Outcome outcome : {Outcome::kConverted, Outcome::kNotServed, Outcome::kFailed,
                                Outcome::kKept, Outcome::kInterrupted, Outcome::kPassedOver}) {
    totals += JsonString(OutcomeName(outcome)) + ": " + Number(tally.Count(outcome)) + ", ";
  }
  char time[32];
  // Three decimals: for example, 1.23456 seconds is written as 1.235.
  std::snprintf(time, sizeof time, "%.3f", seconds);
  return "{\"totals\": {" + totals + "\"not started\": " + Number(tally.NotStarted()) +
         "}, \"bytes\": " + Number(bytes) + ", \"seconds\": " + time +
         ", \"exit status\": " + std::to_string(exit_status) + "}";
}

}  // namespace spihost
