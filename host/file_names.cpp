#include "host/file_names.h"

#include "common/utf16_to_utf8.h"

namespace spihost {

std::filesystem::path PathOf(const std::string& utf8) {
  return std::filesystem::u8path(utf8);
}

#if defined(_WIN32)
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
  const std::wstring& native = path.native();
  std::string utf8;
  utf16_to_utf8::Append(native.data(), native.size(), utf16_to_utf8::Unpaired::kReplace, utf8);
  return utf8;
}
#else
std::optional<std::string> NameOf(const std::filesystem::path& path) {
  return path.native();
}

std::string ShownName(const std::filesystem::path& path) {
  return path.native();
}
#endif

}  // namespace spihost
