// The host's side of GetPicture's handover: variables that show whether a call wrote them, and
// the blocks copied out and released as a host releases them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "loader/host_services.h"
#include "testing/oracle.h"

namespace blocks {

// What a host variable holds before a call; still there afterwards, the call left it alone.
inline void* const kUntouchedHandle = reinterpret_cast<void*>(uintptr_t{0x5A5A5A5A});

// Takes the two handed-over blocks, copies them out (40 and pixel_size bytes) and releases them.
inline oracle::Picture TakeBlocks(void* info, void* pixels, size_t pixel_size) {
  const host_services::HandedOverBlocks blocks(info, pixels);
  return {oracle::Bytes(blocks.info(), blocks.info() + oracle::kInfoHeaderSize),
          oracle::Bytes(blocks.pixels(), blocks.pixels() + pixel_size)};
}

}  // namespace blocks
