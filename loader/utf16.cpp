/*
 * Converts between UTF-8 and UTF-16. FromUtf8 decodes one code point at a time and writes each one
 * as one unit or as a surrogate pair. ToUtf8 passes the work to the shared utf16_to_utf8 routine.
 */
#include "loader/utf16.h"

#include "common/utf16_to_utf8.h"

namespace utf16 {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes the code point at text[at], advancing at past it.
char32_t DecodeUtf8(const std::string& text, size_t& at) {
  const auto lead = static_cast<unsigned char>(text[at++]);
  const int trailing = lead < 0x80    ? 0
                       : lead >= 0xF0 ? 3
                       : lead >= 0xE0 ? 2
                       : lead >= 0xC0 ? 1
                                      : -1;
  if (trailing < 0 || lead > 0xF4) {
    return kReplacement;
  }
  // The mask keeps only the lead's payload bits. For "€" (E2 82 AC), 0xE2 & 0x0F gives 2, and the
  // two trailing bytes then build 0x20AC.
  char32_t code_point = trailing == 0 ? lead : lead & (0x3F >> trailing);
  for (int i = 0; i < trailing; ++i) {
    // A missing or non-continuation byte ends the sequence without being consumed, so it is
    // decoded next as a lead of its own.
    if (at >= text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) {
      return kReplacement;
    }
    code_point = code_point << 6 | (static_cast<unsigned char>(text[at++]) & 0x3F);
  }
  const char32_t smallest[] = {0, 0x80, 0x800, 0x10000};
  const bool surrogate = code_point >= 0xD800 && code_point <= 0xDFFF;
  // Overlong forms such as C0 80, values past U+10FFFF and encoded surrogates all become U+FFFD.
  return code_point < smallest[trailing] || code_point > 0x10FFFF || surrogate ? kReplacement
                                                                               : code_point;
}

}  // namespace

WideString FromUtf8(const std::string& utf8) {
  WideString text;
  for (size_t at = 0; at < utf8.size();) {
    const char32_t code_point = DecodeUtf8(utf8, at);
    if (code_point >= 0x10000) {
      // For U+1F600, subtracting 0x10000 gives 0xF600, which yields 0xD83D from its top ten bits
      // and 0xDE00 from its low ten.
      text += static_cast<WideChar>(0xD800 + ((code_point - 0x10000) >> 10));
      text += static_cast<WideChar>(0xDC00 + ((code_point - 0x10000) & 0x3FF));
    } else {
      text += static_cast<WideChar>(code_point);
    }
  }
  return text;
}

std::string ToUtf8(const WideString& text) {
  std::string utf8;
  utf16_to_utf8::Append(text.data(), text.size(), utf16_to_utf8::Unpaired::kReplace, utf8);
  return utf8;
}

}  // namespace utf16
