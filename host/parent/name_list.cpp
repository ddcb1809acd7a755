/*
 * Streams names out of a list file or standard input. The constructor opens the source and records
 * any failure in problem_, after which Next yields nothing. Next reads 64 KiB chunks into pending_
 * and cuts names at the separator, starting from at_. Before each read it drops the bytes already
 * consumed.
 */
#include "host/parent/name_list.h"

#include <cerrno>

#include "loader/system_reasons.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>

#include "loader/utf16.h"
#endif

namespace spihost {
namespace {

constexpr size_t kChunk = 1 << 16;

std::FILE* OpenForReading(const std::string& name) {
#if defined(_WIN32)
  // The UTF-8 name is widened to UTF-16 for _wfopen. Binary mode keeps \r and NUL bytes as they
  // are.
  return _wfopen(utf16::FromUtf8(name).c_str(), L"rb");
#else
  return std::fopen(name.c_str(), "rb");
#endif
}

}  // namespace

NameList::NameList(const std::string& source, bool null_separated)
    : source_(source), separator_(null_separated ? '\0' : '\n') {
  if (source == "-") {
#if defined(_WIN32)
    // Binary mode makes standard input deliver its bytes untranslated, like a file opened with
    // "rb".
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    // Standard input is not owned, so the destructor leaves it open.
    file_ = stdin;
    return;
  }
  file_ = OpenForReading(source);
  owned_ = file_ != nullptr;
  if (file_ == nullptr) {
    problem_ = source + ": cannot be opened: " + system_reasons::Last();
  }
}

std::string NameList::Shown() const {
  return source_ == "-" ? "standard input" : source_;
}

NameList::~NameList() {
  if (owned_) {
    std::fclose(file_);
  }
}

bool NameList::Next(std::string& name) {
  while (problem_.empty()) {
    const size_t end = pending_.find(separator_, at_);
    // The second case is the last name, left without a trailing separator once input has ended.
    if (end != std::string::npos || (ended_ && at_ < pending_.size())) {
      name = pending_.substr(at_, (end == std::string::npos ? pending_.size() : end) - at_);
      at_ = end == std::string::npos ? pending_.size() : end + 1;
#if defined(_WIN32)
      if (separator_ == '\n' && !name.empty() && name.back() == '\r') {
        name.pop_back();  // a list written with Windows line ends; no Windows name ends in one
      }
#endif
      // Example: "a\n\nb\n" yields "a", then "b".
      if (name.empty()) {
        continue;
      }
      if (name.find('\0') != std::string::npos) {
        problem_ = Shown() + ": holds a NUL, as find -print0 writes; read such a list with -0";
        return false;
      }
      return true;
    }
    if (ended_) {
      return false;
    }
    // A name cut by a chunk boundary stays in pending_ and is completed by the next read.
    pending_.erase(0, at_);
    at_ = 0;
    const size_t kept = pending_.size();
    pending_.resize(kept + kChunk);
    const size_t got = std::fread(&pending_[kept], 1, kChunk, file_);
    pending_.resize(kept + got);
    // Zero bytes read means end of file or a read error; ferror tells the two apart.
    if (got == 0) {
      if (std::ferror(file_)) {
        problem_ = Shown() + ": cannot be read: " + system_reasons::OfErrno(errno);
      }
      ended_ = true;
    }
  }
  return false;
}

}  // namespace spihost
