// The system's own words for why a call failed, for messages: "No space left on device",
// "Permission denied" (strerror on POSIX, FormatMessage on Windows).
#pragma once

#include <string>
#include <system_error>

namespace spihost {

// The reason of the calling thread's last failed call: errno, or GetLastError on Windows.
std::string LastSystemReason();

// The reason of an error number (errno).
std::string ReasonOfErrno(int error_number);

#if defined(_WIN32)
// The reason of a Windows error code.
std::string ReasonOfWindowsError(unsigned long code);
#endif

// The reason an error code carries.
std::string ReasonOf(const std::error_code& error);

}  // namespace spihost
