// Walking text that ought to be UTF-8 and may not be: file names and what plug-ins say.
#pragma once

#include <cstddef>
#include <string>

namespace spihost {

// The length of the well-formed UTF-8 sequence at text[at] (no overlong forms, surrogates or code
// points past U+10FFFF), or 0 where the byte there begins none.
inline size_t Utf8SequenceLength(const std::string& text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const unsigned char lead = byte(0);
  const size_t length = lead < 0x80                    ? 1
                        : lead >= 0xC2 && lead <= 0xDF ? 2
                        : lead >= 0xE0 && lead <= 0xEF ? 3
                        : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                       : 0;
  if (length == 0 || at + length > text.size()) {
    return 0;
  }
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) {
      return 0;
    }
  }
  const unsigned char second = length > 1 ? byte(1) : 0;
  if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) ||
      (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F)) {
    return 0;
  }
  return length;
}

// Whether text is UTF-8 throughout.
inline bool IsUtf8(const std::string& text) {
  for (size_t at = 0, length = 0; at < text.size(); at += length) {
    if ((length = Utf8SequenceLength(text, at)) == 0) {
      return false;
    }
  }
  return true;
}

// Whether the sequence at text[at], of the length above, is a C1 control (U+0080 to U+009F).
inline bool IsC1Control(const std::string& text, size_t at, size_t length) {
  return length == 2 && static_cast<unsigned char>(text[at]) == 0xC2 &&
         static_cast<unsigned char>(text[at + 1]) < 0xA0;
}

// The code point of the well-formed sequence at text[at], of the length above.
inline char32_t CodePointAt(const std::string& text, size_t at, size_t length) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[at + i]); };
  constexpr unsigned char kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t code = byte(0) & kLeadBits[length];
  for (size_t i = 1; i < length; ++i) {
    code = code << 6 | (byte(i) & 0x3F);
  }
  return code;
}

// Whether a code point is a control that reorders the text around it on screen: the
// bidirectional embeddings, overrides and isolates (U+202A to U+202E, U+2066 to U+2069), with
// which a name can show as another.
inline bool IsBidiControl(char32_t code) {
  return (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

}  // namespace spihost
