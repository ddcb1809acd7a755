// The device-independent bitmap a module hands a host: a BITMAPINFOHEADER (40 bytes, or one of
// its larger versions) and rows of pixels, each row padded to a multiple of 4 bytes. lumivar's
// are 24-bit with the 40-byte header.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dib {

inline constexpr size_t kInfoHeaderSize = 40;

// Bytes per row of a bitmap of a non-negative width and bits per pixel: width × bits rounded up
// to a multiple of 32 bits.
inline uint64_t RowStride(uint64_t width, uint32_t bits) {
  return (width * bits + 31) / 32 * 4;
}

// Bytes per row of a 24-bit bitmap: 3 × width rounded up to 4.
inline uint64_t RowStride(int32_t width) {
  return RowStride(static_cast<uint64_t>(width), 24);
}

}  // namespace dib
