// What spihost reads and writes for other programs, at their edges: JSON strings of names that
// hold quotes, backslashes and escapes; lists longer than one read, whose names straddle the
// reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/parent/json_lines.h"
#include "host/parent/name_list.h"
#include "testing/files.h"

namespace {

TEST(JsonString, EscapesWhatJsonMustAndWhatATerminalWouldActOn) {
  EXPECT_EQ(spihost::JsonString("a \"quoted\" C:\\path\x1b[2J\n"),
            "\"a \\\"quoted\\\" C:\\\\path\\u001b[2J\\n\"");
  EXPECT_EQ(spihost::JsonString("caf\xe9 \xe2\x80\xae"), "\"caf\\udce9 \\u202e\"");
}

// A list of 20,000 names, a megabyte and more: read in chunks, every name whole and in order.
TEST(NameList, ReadsAListLongerThanOneReadWhole) {
  const test_files::ScratchFolder folder;
  std::vector<std::string> names;
  std::string text;
  for (int i = 0; i < 20000; ++i) {
    names.push_back("folder-" + std::to_string(i) + std::string(static_cast<size_t>(i % 97), 'x') +
                    ".pac");
    text += names.back() + '\0';
  }
  const std::string list = folder.path() + "/names.list";
  test_files::WriteFileBytes(list, std::vector<uint8_t>(text.begin(), text.end()));
  spihost::NameList reader(list, true);
  std::vector<std::string> read;
  for (std::string name; reader.Next(name);) {
    read.push_back(name);
  }
  EXPECT_EQ(reader.problem(), "");
  EXPECT_EQ(read, names);
}

}  // namespace
