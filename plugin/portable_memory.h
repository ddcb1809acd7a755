// Copy and fill in plain C++, for a module without a C runtime on processors without string
// instructions (ARM64): eight bytes a step, which the compiler widens to vector registers, then
// the bytes left over. Compiled into the module with -fno-builtin, so that no loop here turns
// back into a call of memcpy or memset.
#pragma once

#include <cstddef>
#include <cstdint>

namespace portable_memory {

inline void Copy(void* destination, const void* source, size_t size) {
  auto* to = static_cast<unsigned char*>(destination);
  const auto* from = static_cast<const unsigned char*>(source);
  for (; size >= 8; size -= 8, to += 8, from += 8) {
    uint64_t word;
    __builtin_memcpy(&word, from, 8);  // a fixed size: one load and one store, never a call
    __builtin_memcpy(to, &word, 8);
  }
  for (; size > 0; --size) {
    *to++ = *from++;
  }
}

inline void Fill(void* destination, int value, size_t size) {
  auto* to = static_cast<unsigned char*>(destination);
  const auto byte = static_cast<unsigned char>(value);
  const uint64_t word = 0x0101010101010101u * byte;
  for (; size >= 8; size -= 8, to += 8) {
    __builtin_memcpy(to, &word, 8);
  }
  for (; size > 0; --size) {
    *to++ = byte;
  }
}

}  // namespace portable_memory
