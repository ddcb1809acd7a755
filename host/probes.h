// IsSupported as today's viewers ask it: with the host's own open handle of the file, and with
// the file's first bytes in memory.
#pragma once

#include <cstdint>
#include <string>

#include "loader/named_calls.h"

namespace spihost {

// With an open handle of the file; -1 when the file cannot be opened.
int32_t ProbeByHandle(const named_calls::NamedCalls& calls, const std::string& file);

// With the file's first 2 KiB in memory, zero-filled past its end; -1 when the file cannot be
// opened.
int32_t ProbeFromMemory(const named_calls::NamedCalls& calls, const std::string& file);

}  // namespace spihost
