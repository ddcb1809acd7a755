/*
 * Walks the text one UTF-8 sequence at a time and copies each one through, unless it is a control
 * character or a byte that starts no valid sequence; those are written as escapes.
 */
#include "host/parent/printable.h"

#include <cstdio>

#include "host/shared/utf8.h"

namespace spihost {
namespace {

std::string Hex(const char* format, unsigned value) {
  char escape[12];
  std::snprintf(escape, sizeof escape, format, value);
  return escape;
}

}  // namespace

std::string Printable(const std::string& text) {
  std::string printable;
  printable.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const auto byte = static_cast<unsigned char>(text[at]);
    const size_t length = Utf8SequenceLength(text, at);
    // A length of 0 means this byte starts no valid sequence. Only that byte is escaped, so 0xff
    // becomes "\xff", and the scan goes on at the next byte.
    if (length == 0) {
      printable += Hex("\\x%02x", byte);
      ++at;
    } else if (byte == '\n' || byte == '\t' || byte == '\r') {
      printable += byte == '\n' ? "\\n" : byte == '\t' ? "\\t" : "\\r";
      ++at;
    } else if (byte < 0x20 || byte == 0x7F) {
      printable += Hex("\\x%02x", byte);
      ++at;
    } else if (IsC1Control(text, at, length) || IsBidiControl(CodePointAt(text, at, length))) {
      printable += Hex("\\u%04x", CodePointAt(text, at, length));
      at += length;
    } else {
      printable.append(text, at, length);
      at += length;
    }
  }
  return printable;
}

}  // namespace spihost
