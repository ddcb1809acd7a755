/*
 * Turns a failed call's error into the system's own words for a message: strerror for errno values
 * and, on Windows, FormatMessageW for Windows codes, its UTF-16 text made UTF-8 and trimmed to one
 * sentence. ReasonOf sends a system_category error_code through the Windows path there and uses
 * the code's own message elsewhere.
 */
#include "host/system_reasons.h"

#include <cerrno>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>

#include "loader/utf16.h"
#endif

namespace spihost {

std::string ReasonOfErrno(int error_number) {
  return std::strerror(error_number);
}

#if defined(_WIN32)
std::string ReasonOfWindowsError(unsigned long code) {
  wchar_t text[512] = {};
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                     text, sizeof text / sizeof text[0], nullptr);
  std::string reason = utf16::ToUtf8(utf16::WideString(text, length));
  // "The system cannot find the file specified.\r\n": one sentence within a line of spihost's.
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                             reason.back() == '.' || reason.back() == ' ')) {
    reason.pop_back();
  }
  // A code FormatMessageW has no text for leaves length 0 and so an empty reason, which becomes
  // the number itself: code 1234 gives "error 1234".
  return reason.empty() ? "error " + std::to_string(code) : reason;
}

std::string LastSystemReason() {
  return ReasonOfWindowsError(GetLastError());
}

std::string ReasonOf(const std::error_code& error) {
  return error.category() == std::system_category() ? ReasonOfWindowsError(error.value())
                                                    : error.message();
}
#else
std::string LastSystemReason() {
  return ReasonOfErrno(errno);
}

std::string ReasonOf(const std::error_code& error) {
  return error.message();
}
#endif

}  // namespace spihost
