// The first bytes of modules of every kind, for tests of what a host makes of a module before it
// loads it: a PE header (MS-DOS header, e_lfanew, "PE\0\0", machine) or an ELF identification.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "loader/little_endian.h"

namespace module_headers {

using Bytes = std::vector<uint8_t>;

inline constexpr uint32_t kPeI386 = 0x14C, kPeAmd64 = 0x8664, kPeArm64 = 0xAA64;
inline constexpr uint32_t kElf386 = 3, kElfX86_64 = 62, kElfAarch64 = 183;

// An MS-DOS header whose e_lfanew points at a PE signature and machine (left out where it would
// lie past size).
inline Bytes Pe(uint32_t machine, uint32_t pe_at = 0x80, size_t size = 0x200) {
  Bytes bytes(size, 0);
  bytes[0] = 'M';
  bytes[1] = 'Z';
  little_endian::Store(pe_at, 4, &bytes[0x3C]);
  if (uint64_t{pe_at} + 6 <= size) {
    bytes[pe_at] = 'P';
    bytes[pe_at + 1] = 'E';
    little_endian::Store(machine, 2, &bytes[pe_at + 4]);
  }
  return bytes;
}

// An ELF identification and machine: class 1 (32-bit) or 2 (64-bit), little- or big-endian.
inline Bytes Elf(uint8_t elf_class, uint32_t machine, bool big_endian = false, size_t size = 64) {
  Bytes bytes(size, 0);
  bytes[0] = 0x7F;
  bytes[1] = 'E';
  bytes[2] = 'L';
  bytes[3] = 'F';
  bytes[4] = elf_class;
  bytes[5] = big_endian ? 2 : 1;
  bytes[18] = static_cast<uint8_t>(big_endian ? machine >> 8 : machine);
  bytes[19] = static_cast<uint8_t>(big_endian ? machine : machine >> 8);
  return bytes;
}

}  // namespace module_headers
