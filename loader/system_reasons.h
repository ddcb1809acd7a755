// The system's own words for why a call failed, for messages: "No space left on device",
// "Permission denied" (strerror on POSIX, FormatMessage on Windows). Shared by the loader and
// every host.
#pragma once

#include <string>
#include <system_error>

namespace system_reasons {

// The reason of the calling thread's last failed call: errno, or GetLastError on Windows.
std::string Last();

// The reason of an error number (errno).
std::string OfErrno(int error_number);

#if defined(_WIN32)
// The reason of a Windows error code.
std::string OfWindowsError(unsigned long code);
#endif

// The reason an error code carries.
std::string Of(const std::error_code& error);

}  // namespace system_reasons
