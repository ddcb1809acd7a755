// Text from outside spihost, as spihost prints it: one line, with nothing a terminal acts on.
#include <gtest/gtest.h>

#include <string>

#include "host/parent/printable.h"

namespace {

TEST(Printable, EscapesWhatATerminalWouldActOnAndKeepsTheRest) {
  // A mark that only steers direction, an ellipsis and a no-break space stay as they are. Each
  // byte of a sequence that is not valid UTF-8 is escaped on its own: stray, cut short, overlong
  // or an encoded surrogate.
  const struct {
    std::string text;
    std::string printed;
  } cases[] = {
      {"plain name.pac", "plain name.pac"},
      {"C:\\Pictures\\a.pac", "C:\\Pictures\\a.pac"},
      {u8"写真の絵-🖼.pac", u8"写真の絵-🖼.pac"},
      {"two\nlines", "two\\nlines"},
      {"tab\tand return\r", "tab\\tand return\\r"},
      {"\x1b]0;title\x07", "\\x1b]0;title\\x07"},
      {"bell\x07, delete\x7f, nul" + std::string(1, '\0'), "bell\\x07, delete\\x7f, nul\\x00"},
      {"C1 control \xc2\x9b"
       "2J and next line \xc2\x85",
       "C1 control \\u009b2J and next line \\u0085"},
      {"right-to-left override \xe2\x80\xaegnp.exe and isolate \xe2\x81\xa6x\xe2\x81\xa9",
       "right-to-left override \\u202egnp.exe and isolate \\u2066x\\u2069"},
      {"left-to-right mark \xe2\x80\x8e and ellipsis \xe2\x80\xa6 stay",
       "left-to-right mark \xe2\x80\x8e and ellipsis \xe2\x80\xa6 stay"},
      {"no-break space \xc2\xa0 stays", "no-break space \xc2\xa0 stays"},
      {"a byte that is no UTF-8: \xff\x9b", "a byte that is no UTF-8: \\xff\\x9b"},
      {"cut short: \xe5\x86", "cut short: \\xe5\\x86"},
      {"overlong: \xc0\x8a", "overlong: \\xc0\\x8a"},
      {"surrogate: \xed\xa0\x80", "surrogate: \\xed\\xa0\\x80"},
  };
  // Each case is checked apart with EXPECT_EQ, so one wrong escape still lets the others report.
  for (const auto& c : cases) {
    EXPECT_EQ(spihost::Printable(c.text), c.printed);
  }
}

}  // namespace
