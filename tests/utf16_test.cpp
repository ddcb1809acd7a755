// The host's UTF-16 spelling of names, at every edge of the conversion: UTF-8 to UTF-16 and back,
// and the U+FFFD that stands for an unpaired surrogate in what a host prints.
#include "loader/utf16.h"

#include <gtest/gtest.h>

#include "testing/utf16_edges.h"

namespace {

utf16::WideString Wide(const std::u16string& text) {
  return utf16::WideString(text.begin(), text.end());
}

TEST(Utf16, SpellsEveryEdgeBothWays) {
  for (const utf16_edges::Edge& edge : utf16_edges::Edges()) {
    EXPECT_EQ(utf16::ToUtf8(Wide(edge.text)), edge.replaced) << edge.what;
    if (edge.utf8) {
      EXPECT_EQ(utf16::FromUtf8(*edge.utf8), Wide(edge.text)) << edge.what;
    }
  }
}

TEST(Utf16, ReadsBytesThatAreNoUtf8AsReplacements) {
  const utf16::WideString replacement(1, static_cast<WideChar>(0xFFFD));
  for (const std::string bytes :
       {"\x80", "\xC2", "\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xF8\x88\x80\x80\x80"}) {
    const utf16::WideString text = utf16::FromUtf8(bytes);
    ASSERT_FALSE(text.empty()) << bytes.size();
    EXPECT_EQ(text.substr(0, 1), replacement) << bytes.size();
  }
}

}  // namespace
