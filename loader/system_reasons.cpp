/*
 * Puts failure reasons into words: errno through strerror, Windows codes through FormatMessageW
 * converted to UTF-8, and error_code values by their category.
 */
#include "loader/system_reasons.h"

#include <cerrno>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>

#include "loader/utf16.h"
#endif

namespace system_reasons {

std::string OfErrno(int error_number) {
  return std::strerror(error_number);
}

#if defined(_WIN32)
std::string OfWindowsError(unsigned long code) {
  wchar_t text[512] = {};
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                     text, sizeof text / sizeof text[0], nullptr);
  // length counts the characters FormatMessageW wrote; it is 0 on failure, which leaves reason
  // empty and yields "error N".
  std::string reason = utf16::ToUtf8(utf16::WideString(text, length));
  // "The system cannot find the file specified.\r\n": one sentence within a line of spihost's.
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                             reason.back() == '.' || reason.back() == ' ')) {
    reason.pop_back();
  }
  return reason.empty() ? "error " + std::to_string(code) : reason;
}

std::string Last() {
  return OfWindowsError(GetLastError());
}

std::string Of(const std::error_code& error) {
  // On Windows, the system category holds GetLastError codes, so they get the same trimmed wording
  // as Last.
  return error.category() == std::system_category() ? OfWindowsError(error.value())
                                                    : error.message();
}
#else
std::string Last() {
  // errno is read at this call, so it must come before any other call that could change it.
  return OfErrno(errno);
}

std::string Of(const std::error_code& error) {
  return error.message();
}
#endif

}  // namespace system_reasons
