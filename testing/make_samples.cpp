// Writes the pictures of samples/ into a folder: PAC pictures whose orientation and colours show
// at a glance. Red, green, blue and white squares sit in the top-left, top-right, bottom-left and
// bottom-right corners of a background that grows redder to the right and greener downwards.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "testing/files.h"
#include "testing/pac_writer.h"

namespace {

struct Sample {
  const char* name;
  int32_t width, height;
};

constexpr Sample kSamples[] = {
    {"sample.pac", 90, 60},     // 270 bytes of pixels a row, so each row carries 2 pad bytes
    {"odd-width.pac", 37, 23},  // 111 bytes a row and 1 pad byte
    {"tall.pac", 20, 300},      // twenty times as tall as its corner squares are wide
};

struct Rgb {
  uint8_t red, green, blue;
};

Rgb ColourAt(const Sample& sample, int32_t x, int32_t y) {
  const int32_t square = std::min(sample.width, sample.height) / 5;
  const bool left = x < square, right = x >= sample.width - square;
  const bool top = y < square, bottom = y >= sample.height - square;
  if (top && left)
    return {255, 0, 0};
  if (top && right)
    return {0, 255, 0};
  if (bottom && left)
    return {0, 0, 255};
  if (bottom && right)
    return {255, 255, 255};
  return {static_cast<uint8_t>(x * 255 / (sample.width - 1)),
          static_cast<uint8_t>(y * 255 / (sample.height - 1)), 96};
}

// Rows top first, pixels blue, green, red: the order a PAC file stores them in.
test_files::Bytes EncodeSample(const Sample& sample) {
  const auto stride = static_cast<size_t>(oracle::RowStride(sample.width));
  std::vector<uint8_t> area(stride * static_cast<size_t>(sample.height), 0);
  for (int32_t y = 0; y < sample.height; ++y) {
    for (int32_t x = 0; x < sample.width; ++x) {
      const Rgb colour = ColourAt(sample, x, y);
      uint8_t* pixel = &area[static_cast<size_t>(y) * stride + 3 * static_cast<size_t>(x)];
      pixel[0] = colour.blue;
      pixel[1] = colour.green;
      pixel[2] = colour.red;
    }
  }
  return pac_writer::EncodePac(sample.width, sample.height, area);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_samples FOLDER\n");
    return 2;
  }
  for (const Sample& sample : kSamples) {
    test_files::WriteFileBytes(std::string(argv[1]) + "/" + sample.name, EncodeSample(sample));
  }
  return 0;
}
