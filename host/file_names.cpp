#include "host/file_names.h"

#include "common/utf16_to_utf8.h"

#if defined(_WIN32)
#include "loader/utf16.h"
#endif

namespace spihost {

#if defined(_WIN32)
namespace {

bool posix_names = false;

}  // namespace

// Bytes that are no UTF-8 (a list read from a file may hold any) become U+FFFD: a name that
// opens no file, never an exception.
std::filesystem::path PathOf(const std::string& utf8) {
  return std::filesystem::path(utf16::FromUtf8(utf8));
}

std::optional<std::string> NameOf(const std::filesystem::path& path) {
  const std::wstring& native = path.native();
  std::string utf8;
  if (!utf16_to_utf8::Append(native.data(), native.size(), utf16_to_utf8::Unpaired::kRefuse,
                             utf8)) {
    return std::nullopt;
  }
  return utf8;
}

std::string ShownName(const std::filesystem::path& path) {
  const std::wstring spelt = posix_names ? path.generic_wstring() : path.native();
  std::string utf8;
  utf16_to_utf8::Append(spelt.data(), spelt.size(), utf16_to_utf8::Unpaired::kReplace, utf8);
  return utf8;
}

void ShowNamesAsPosix() {
  posix_names = true;
}
#else
std::filesystem::path PathOf(const std::string& utf8) {
  return std::filesystem::path(utf8);
}

std::optional<std::string> NameOf(const std::filesystem::path& path) {
  return path.native();
}

std::string ShownName(const std::filesystem::path& path) {
  return path.native();
}

void ShowNamesAsPosix() {}
#endif

}  // namespace spihost
