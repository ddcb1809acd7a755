// UTF-16 to UTF-8, the one conversion on both sides of the module boundary: the module's POSIX
// layer opens a Unicode name under its UTF-8 spelling, and a host prints UTF-16 names in UTF-8.
// They differ only in what an unpaired surrogate means, which each side chooses.
#pragma once

#include <cstddef>
#include <string>

namespace utf16_to_utf8 {

enum class Unpaired {
  kRefuse,   // the text has no UTF-8 spelling: a name that cannot be opened
  kReplace,  // it is spelt U+FFFD, as text for people to read
};

// Appends the UTF-8 spelling of one code point (at most U+10FFFF).
inline void AppendCodePoint(char32_t code_point, std::string& utf8) {
  if (code_point < 0x80) {
    utf8 += static_cast<char>(code_point);
    return;
  }
  const int trailing = code_point < 0x800 ? 1 : code_point < 0x10000 ? 2 : 3;
  constexpr unsigned char kLeadMarks[] = {0, 0xC0, 0xE0, 0xF0};
  utf8 += static_cast<char>(kLeadMarks[trailing] | code_point >> (6 * trailing));
  for (int i = trailing - 1; i >= 0; --i) {
    utf8 += static_cast<char>(0x80 | (code_point >> (6 * i) & 0x3F));
  }
}

// Appends the UTF-8 spelling of count UTF-16 units. False, with utf8 unfinished, when the text
// holds an unpaired surrogate and the rule refuses it.
template <typename Unit>
bool Append(const Unit* text, size_t count, Unpaired rule, std::string& utf8) {
  for (size_t at = 0; at < count; ++at) {
    char32_t unit = static_cast<char16_t>(text[at]);
    const bool high = unit >= 0xD800 && unit <= 0xDBFF;
    const auto next = at + 1 < count ? static_cast<char16_t>(text[at + 1]) : char16_t{0};
    if (high && next >= 0xDC00 && next <= 0xDFFF) {
      unit = 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00);
      ++at;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      if (rule == Unpaired::kRefuse) {
        return false;
      }
      unit = 0xFFFD;
    }
    AppendCodePoint(unit, utf8);
  }
  return true;
}

}  // namespace utf16_to_utf8
