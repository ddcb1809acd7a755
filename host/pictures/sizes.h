// Sizes of pictures and rows in memory, computed in 64 bits and checked against what this
// process can address: on a 32-bit build a row of 2^29 8-bit pixels holds 2^32 bits, and a size
// computed in size_t would wrap and cut the row short.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>

namespace spihost::sizes {

// No factor of a picture's size is larger: widths, heights, bits and samples per pixel. Two of
// them multiply without wrapping in 64 bits, and so do a product and a count of bits.
inline constexpr uint64_t kLargestFactor = UINT32_MAX;

inline std::optional<size_t> Fitting(uint64_t size) {
  if (size > std::numeric_limits<size_t>::max()) {
    return std::nullopt;
  }
  return static_cast<size_t>(size);
}

// a × b, or none when a factor is out of range or the product does not fit in size_t.
inline std::optional<size_t> Product(uint64_t a, uint64_t b) {
  if (a > kLargestFactor || b > kLargestFactor) {
    return std::nullopt;
  }
  return Fitting(a * b);
}

// The bytes that hold count samples of bits each, the last byte filled up with spare bits; none
// when that does not fit in size_t.
inline std::optional<size_t> PackedBytes(uint64_t count, uint32_t bits) {
  if (count > kLargestFactor) {
    return std::nullopt;
  }
  return Fitting((count * bits + 7) / 8);
}

}  // namespace spihost::sizes
