// File names between the platform's spelling and spihost's UTF-8: a name that has no UTF-8
// spelling (a Windows name with half a surrogate pair) is told apart, never respelt or thrown.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "host/file_names.h"

namespace {

TEST(FileNames, KeepEveryNameThatHasAUtf8Spelling) {
  for (const std::string name : {"plain.pac", u8"写真の絵-🖼.pac", u8"sub/dir/ä.pac"}) {
    const std::filesystem::path path = spihost::PathOf(name);
    EXPECT_EQ(spihost::NameOf(path), name);
    EXPECT_EQ(spihost::ShownName(path), spihost::NameOf(path).value_or(""));
  }
}

#if defined(_WIN32)
TEST(FileNames, TellANameWithHalfASurrogatePairApart) {
  const std::filesystem::path lone(L"lone\xD800.pac");
  EXPECT_FALSE(spihost::NameOf(lone));
  EXPECT_EQ(spihost::ShownName(lone), u8"lone\uFFFD.pac");
}
#else
TEST(FileNames, KeepANameThatIsNoUtf8AsItsBytes) {
  const std::string bytes = "lone\xed\xa0\x80\xff.pac";
  EXPECT_EQ(spihost::NameOf(std::filesystem::path(bytes)), bytes);
}
#endif

}  // namespace
