// UTF-16 texts at the edges of the conversion to UTF-8, with their UTF-8 spelling; a text holding
// an unpaired surrogate has none. Both sides of the module boundary are tested against it: the
// module's POSIX layer must open exactly these spellings and refuse the rest, and a host must
// spell them so, with U+FFFD for the unpaired surrogate.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace utf16_edges {

struct Edge {
  const char* what;
  std::u16string text;
  std::optional<std::string> utf8;  // none: an unpaired surrogate
  std::string replaced;             // the spelling with U+FFFD for the unpaired surrogate
  std::string let_through;          // the surrogate spelt as if it were a code point (or none)
};

inline const std::vector<Edge>& Edges() {
  static const std::vector<Edge> edges = {
      {"U+007F", {0x007F}, "\x7F", "\x7F", {}},
      {"U+0080", {0x0080}, "\xC2\x80", "\xC2\x80", {}},
      {"U+07FF", {0x07FF}, "\xDF\xBF", "\xDF\xBF", {}},
      {"U+0800", {0x0800}, "\xE0\xA0\x80", "\xE0\xA0\x80", {}},
      {"U+FFFF", {0xFFFF}, "\xEF\xBF\xBF", "\xEF\xBF\xBF", {}},
      {"U+10000", {0xD800, 0xDC00}, "\xF0\x90\x80\x80", "\xF0\x90\x80\x80", {}},
      {"U+10FFFF", {0xDBFF, 0xDFFF}, "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF", {}},
      {"lone D800", {0xD800, u'x'}, std::nullopt, "\xEF\xBF\xBDx", "\xED\xA0\x80x"},
      {"lone DBFF at the end", {u'x', 0xDBFF}, std::nullopt, "x\xEF\xBF\xBD", "x\xED\xAF\xBF"},
      {"lone DC00", {0xDC00}, std::nullopt, "\xEF\xBF\xBD", "\xED\xB0\x80"},
      {"lone DFFF", {u'x', 0xDFFF, u'y'}, std::nullopt, "x\xEF\xBF\xBDy", "x\xED\xBF\xBFy"},
      {"reversed pair",
       {0xDC00, 0xD800},
       std::nullopt,
       "\xEF\xBF\xBD\xEF\xBF\xBD",
       "\xED\xB0\x80\xED\xA0\x80"},
  };
  return edges;
}

}  // namespace utf16_edges
