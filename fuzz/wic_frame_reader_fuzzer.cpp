// The Windows decoder's reading (windows-desktop/frame_reader), fed any file and asked for any
// small rectangle at any padded stride: it never reads or writes out of bounds, writes nothing
// outside the rectangle's rows, and gives the oracle's pixels, whose rows the file lacks black.
//
// Input: the file, then five bytes: the rectangle's x, y, width and height (each up to 255,
// within large frames too) and the stride's padding.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "testing/oracle.h"
#include "windows-desktop/frame_reader.h"

namespace {

using windows_desktop::FrameReader;
using windows_desktop::FrameResult;
using windows_desktop::PixelRect;

constexpr size_t kParameters = 5;

class MemorySource final : public windows_desktop::ByteSource {
 public:
  MemorySource(const uint8_t* bytes, size_t size) : bytes_(bytes), size_(size) {}
  std::optional<size_t> ReadAt(uint64_t offset, uint8_t* buffer, size_t size) override {
    const size_t count = offset < size_ ? std::min<uint64_t>(size, size_ - offset) : 0;
    std::copy_n(bytes_ + std::min<uint64_t>(offset, size_), count, buffer);
    return count;
  }

 private:
  const uint8_t* bytes_;
  size_t size_;
};

// The oracle's blue, green and red of pixel (x, y) of the file: its bytes where the file holds
// them, black where not.
void ExpectedPixel(const std::vector<uint8_t>& file, int32_t width, int32_t x, int32_t y,
                   uint8_t* bgr) {
  const uint64_t at = oracle::kPixelAreaOffset +
                      uint64_t{oracle::RowStride(width)} * static_cast<uint32_t>(y) +
                      3 * uint64_t{static_cast<uint32_t>(x)};
  for (uint64_t channel = 0; channel < 3; ++channel) {
    bgr[channel] = at + channel < file.size() ? file[at + channel] : 0;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kParameters) {
    return 0;
  }
  const std::vector<uint8_t> file(data, data + size - kParameters);
  const uint8_t* parameters = data + file.size();
  MemorySource source(file.data(), file.size());
  FrameReader reader(source);
  const FrameResult header = reader.ReadHeader();
  // As the desktop loaders: a file the module serves and loads, but an empty picture, which none
  // can show.
  const std::optional<oracle::PixelAreaLayout> layout =
      oracle::LoadableLayout(file.data(), file.size());
  FUZZ_CHECK((header == FrameResult::kOk) ==
             (oracle::ExpectedServed(file.data(), file.size()) != 0 && layout &&
              layout->dimensions.width > 0 && layout->dimensions.height > 0));
  if (header != FrameResult::kOk) {
    return 0;
  }
  const PixelRect rect = {parameters[0], parameters[1], parameters[2], parameters[3]};
  const uint32_t row = 3u * rect.width;
  const uint32_t stride = row + parameters[4];
  const uint32_t needed = rect.height > 0 ? stride * (rect.height - 1) + row : 0;
  constexpr uint8_t kUnwritten = 0xEE;
  std::vector<uint8_t> buffer(needed + 16, kUnwritten);
  const FrameResult copied = reader.CopyPixels(&rect, stride, needed, buffer.data());
  const bool within =
      rect.x + rect.width <= reader.width() && rect.y + rect.height <= reader.height();
  FUZZ_CHECK((copied == FrameResult::kOk) == within);
  FUZZ_CHECK(std::all_of(buffer.begin() + needed, buffer.end(),
                         [](uint8_t byte) { return byte == kUnwritten; }));
  if (!within) {
    FUZZ_CHECK(
        std::all_of(buffer.begin(), buffer.end(), [](uint8_t byte) { return byte == kUnwritten; }));
    return 0;
  }
  for (int32_t y = 0; y < rect.height; ++y) {
    for (int32_t x = 0; x < rect.width; ++x) {
      uint8_t expected[3];
      ExpectedPixel(file, reader.width(), rect.x + x, rect.y + y, expected);
      FUZZ_CHECK(std::equal(expected, expected + 3, buffer.data() + stride * y + 3 * x));
    }
  }
  return 0;
}
