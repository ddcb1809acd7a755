// The copy and fill that the ARM64 DLL uses as memcpy and memset, at every size around their
// eight-byte steps and at every alignment, and over a block as large as a picture's rows.
#include "plugin/portable_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

std::vector<uint8_t> Counting(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<uint8_t>(i * 7 + 3);
  }
  return bytes;
}

// Guard bytes around the destination must stay as they were.
constexpr uint8_t kGuard = 0xA5;

TEST(PortableMemory, CopiesEverySizeAtEveryAlignmentAndNothingMore) {
  const std::vector<uint8_t> source = Counting(64 + 8);
  for (size_t offset = 0; offset < 8; ++offset) {
    for (size_t size = 0; size <= 40; ++size) {
      std::vector<uint8_t> destination(64, kGuard);
      portable_memory::Copy(destination.data() + offset, source.data() + 7 - offset, size);
      for (size_t i = 0; i < destination.size(); ++i) {
        const bool inside = i >= offset && i < offset + size;
        ASSERT_EQ(destination[i], inside ? source[7 - offset + i - offset] : kGuard)
            << "offset " << offset << ", size " << size << ", byte " << i;
      }
    }
  }
}

TEST(PortableMemory, FillsEverySizeAtEveryAlignmentAndNothingMore) {
  for (int value : {0, 0x7F, 0xFF, 0x1234}) {
    for (size_t offset = 0; offset < 8; ++offset) {
      for (size_t size = 0; size <= 40; ++size) {
        std::vector<uint8_t> destination(64, kGuard);
        portable_memory::Fill(destination.data() + offset, value, size);
        for (size_t i = 0; i < destination.size(); ++i) {
          const bool inside = i >= offset && i < offset + size;
          ASSERT_EQ(destination[i], inside ? static_cast<uint8_t>(value) : kGuard)
              << "value " << value << ", offset " << offset << ", size " << size;
        }
      }
    }
  }
}

TEST(PortableMemory, CopiesALargeBlock) {
  const std::vector<uint8_t> source = Counting((size_t{3} << 20) + 5);
  std::vector<uint8_t> destination(source.size());
  portable_memory::Copy(destination.data(), source.data(), source.size());
  EXPECT_EQ(destination, source);
}

}  // namespace
