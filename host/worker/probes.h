// IsSupported as today's viewers ask it: with the host's own open handle of the file, and with
// the file's first bytes in memory.
#pragma once

#include <cstdint>
#include <string>

#include "loader/named_calls.h"

namespace spihost {

// The module's answer (1 served, 0 not), or why the file could not be offered to it.
struct ProbeAnswer {
  int32_t served = 0;
  std::string problem;  // "cannot be opened: No such file or directory"; empty once asked
};

// With an open handle of the file.
ProbeAnswer ProbeByHandle(const named_calls::NamedCalls& calls, const std::string& file);

// With the file's first 2 KiB in memory, zero-filled past its end.
ProbeAnswer ProbeFromMemory(const named_calls::NamedCalls& calls, const std::string& file);

}  // namespace spihost
