/*
 * Opens a file by its UTF-8 name through the system's own calls (CreateFileW with the UTF-16 name
 * on Windows, open elsewhere) and reads it in bounded chunks. InputFile owns the handle or
 * descriptor and closes it when it goes out of scope, so every early return releases it. Fill
 * loops over InputFile's partial reads until a buffer is full or the file ends. ReadStart and
 * ReadWholeFile build on Fill, and ReadHead pads what ReadStart returns. Each failure sets problem
 * to a phrase followed by system_reasons::Last().
 */
#include "host/shared/input_files.h"

#include <algorithm>

#include "loader/system_reasons.h"

#if defined(_WIN32)
#include <windows.h>

#include "loader/utf16.h"
#else
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace spihost {
namespace {

// An open file of one's own, closed when this goes.
class InputFile {
 public:
  explicit InputFile(const std::string& name);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  bool is_open() const;
  // Reads up to size bytes; the count read, 0 at the end, or -1 on an error.
  long long Read(uint8_t* into, size_t size);

 private:
#if defined(_WIN32)
  HANDLE handle_;
#else
  int descriptor_;
#endif
};

#if defined(_WIN32)
InputFile::InputFile(const std::string& name)
    : handle_(CreateFileW(utf16::FromUtf8(name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                          OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr)) {}
InputFile::~InputFile() {
  if (is_open()) {
    CloseHandle(handle_);
  }
}
bool InputFile::is_open() const {
  return handle_ != INVALID_HANDLE_VALUE;
}
long long InputFile::Read(uint8_t* into, size_t size) {
  DWORD got = 0;
  // The request is capped at 1 GiB so that the count fits a DWORD; Fill's further calls finish a
  // larger buffer.
  const auto request = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
  return ReadFile(handle_, into, request, &got, nullptr) ? got : -1;
}
#else
InputFile::InputFile(const std::string& name)
    : descriptor_(open(name.c_str(), O_RDONLY | O_CLOEXEC)) {}
InputFile::~InputFile() {
  if (is_open()) {
    close(descriptor_);
  }
}
bool InputFile::is_open() const {
  return descriptor_ >= 0;
}
long long InputFile::Read(uint8_t* into, size_t size) {
  for (;;) {
    const ssize_t got = read(descriptor_, into, std::min<size_t>(size, 1u << 30));
    // A read cut short by a signal (EINTR) is tried again rather than reported as an error.
    if (got >= 0 || errno != EINTR) {
      return got;
    }
  }
}
#endif

// Reads until the buffer is full or the file ends; false on an error.
bool Fill(InputFile& file, uint8_t* into, size_t size, size_t& filled) {
  filled = 0;
  while (filled < size) {
    const long long got = file.Read(into + filled, size - filled);
    if (got < 0) {
      return false;
    }
    if (got == 0) {
      break;
    }
    filled += static_cast<size_t>(got);
  }
  return true;
}

}  // namespace

bool ReadStart(const std::string& name, size_t size, std::vector<uint8_t>& start,
               std::string& problem) {
  InputFile file(name);
  if (!file.is_open()) {
    problem = "cannot be opened: " + system_reasons::Last();
    return false;
  }
  start.assign(size, 0);
  size_t filled = 0;
  if (!Fill(file, start.data(), size, filled)) {
    problem = "cannot be read: " + system_reasons::Last();
    return false;
  }
  // The buffer shrinks to what was read: a 100-byte file asked for 2048 bytes ends with 100.
  start.resize(filled);
  return true;
}

bool ReadHead(const std::string& name, size_t size, std::vector<uint8_t>& head,
              std::string& problem) {
  if (!ReadStart(name, size, head, problem)) {
    return false;
  }
  // The same 100-byte file asked for 2048 bytes becomes its 100 bytes followed by 1948 zeros.
  head.resize(size, 0);
  return true;
}

bool ReadWholeFile(const std::string& name, std::vector<uint8_t>& bytes, std::string& problem) {
  InputFile file(name);
  if (!file.is_open()) {
    problem = "cannot be opened: " + system_reasons::Last();
    return false;
  }
  bytes.clear();
  constexpr size_t kStep = 1 << 20;
  // Starting filled at kStep makes the loop run at least once, and it goes on only while a step
  // fills all of its 1 MiB. A 2.5 MiB file takes steps of 1, 1 and 0.5 MiB. A file of exactly 1
  // MiB takes a second step that reads 0 bytes.
  for (size_t filled = kStep; filled == kStep;) {
    const size_t at = bytes.size();
    bytes.resize(at + kStep);
    if (!Fill(file, bytes.data() + at, kStep, filled)) {
      problem = "cannot be read: " + system_reasons::Last();
      return false;
    }
    bytes.resize(at + filled);
  }
  return true;
}

}  // namespace spihost
