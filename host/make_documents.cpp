// Writes spihost's manual page or a shell completion, made from its option table, on stdout: the
// build makes them with it and installs them beside spihost.
#include <cstdio>
#include <string>

#include "host/command_line/documents.h"

int main(int argc, char** argv) {
  const std::string what = argc == 2 ? argv[1] : "";
  const std::string text = what == "man"    ? spihost::ManualPage(LUMIVAR_VERSION)
                           : what == "bash" ? spihost::BashCompletion()
                           : what == "zsh"  ? spihost::ZshCompletion()
                                            : "";
  if (text.empty()) {
    std::fprintf(stderr, "usage: make_documents man|bash|zsh\n");
    return 2;
  }
  return std::fputs(text.c_str(), stdout) < 0 ? 1 : 0;
}
