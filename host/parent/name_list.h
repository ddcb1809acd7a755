// The names a list holds (--files-from), read one at a time as find -print0, tar -T and rsync
// --files-from write and read them: one a line, or each ended by a NUL. Empty names are passed
// over. A list of millions streams: it never sits whole in memory or on a command line.
#pragma once

#include <cstdio>
#include <string>

namespace spihost {

class NameList {
 public:
  // A file, or standard input for "-".
  NameList(const std::string& source, bool null_separated);
  ~NameList();
  NameList(const NameList&) = delete;
  NameList& operator=(const NameList&) = delete;

  // Why the list cannot be read ("LIST: cannot be opened: No such file or directory"); empty
  // while it can.
  const std::string& problem() const { return problem_; }

  // The next name; false at the end of the list, or once it cannot be read further (a list of
  // lines that holds a NUL is a list for -0, and is read no further).
  bool Next(std::string& name);

 private:
  std::string Shown() const;  // the list's name in messages

  std::string source_;
  char separator_;
  std::FILE* file_ = nullptr;
  bool owned_ = false;
  std::string problem_;
  std::string pending_;
  size_t at_ = 0;
  bool ended_ = false;
};

}  // namespace spihost
