/*
 * Turns arbitrary bytes into text that can be shown: well-formed UTF-8 is copied as it is, while
 * control characters and bytes that belong to no valid sequence become escapes. SequenceLength
 * decides how many bytes make up the next character, and Printable uses that length to choose
 * between copying and escaping.
 */
#include "host/command_line/printable.h"

#include <cstdio>

namespace spihost {
namespace {

// The length of the well-formed UTF-8 sequence at text[at], or 0 where there is none.
size_t SequenceLength(const std::string& text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const unsigned char lead = byte(0);
  // Lead bytes 0x80 to 0xC1 give 0, since continuation bytes cannot start a sequence and 0xC0 or
  // 0xC1 could only start an overlong two-byte form.
  const size_t length = lead < 0x80                    ? 1
                        : lead >= 0xC2 && lead <= 0xDF ? 2
                        : lead >= 0xE0 && lead <= 0xEF ? 3
                        : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                       : 0;
  // Checking the end before the loop keeps byte(i) inside text when a sequence is cut short.
  if (length == 0 || at + length > text.size()) {
    return 0;
  }
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) {
      return 0;
    }
  }
  // No overlong forms, surrogates or code points past U+10FFFF.
  const unsigned char second = length > 1 ? byte(1) : 0;
  if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) ||
      (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F)) {
    return 0;
  }
  return length;
}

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
    const size_t length = SequenceLength(text, at);
    if (length == 0) {
      printable += Hex("\\x%02x", byte);
      ++at;
    } else if (byte == '\n' || byte == '\t' || byte == '\r') {
      printable += byte == '\n' ? "\\n" : byte == '\t' ? "\\t" : "\\r";
      ++at;
    } else if (byte < 0x20 || byte == 0x7F) {
      printable += Hex("\\x%02x", byte);
      ++at;
    } else if (byte == 0xC2 && static_cast<unsigned char>(text[at + 1]) < 0xA0) {
      printable +=
          Hex("\\u%04x", static_cast<unsigned char>(text[at + 1]));  // C1: U+0080 to U+009F
      at += 2;
    } else {
      printable.append(text, at, length);
      at += length;
    }
  }
  return printable;
}

}  // namespace spihost
