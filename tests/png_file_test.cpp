// The PNG encoder's filters, pinned where a slip would still give a valid file: rows that only the
// Average filter predicts exactly, and rows that only Paeth predicts, with its ties broken as PNG
// breaks them. Each row's chosen filter is read back from the file, and the file decoded by
// stb_image against the picture.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host/pictures/picture_files.h"

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb_image.h>
#pragma GCC diagnostic pop

namespace {

using Bytes = std::vector<uint8_t>;

// PNG's own predictor: of left, up and up-left, the one nearest left + up - up-left, ties going
// to left, then up. Written here apart from the encoder's own, so that a slip in one shows.
int PaethOf(int left, int up, int up_left) {
  const int estimate = left + up - up_left;
  const int to_left = std::abs(estimate - left), to_up = std::abs(estimate - up),
            to_up_left = std::abs(estimate - up_left);
  return to_left <= to_up && to_left <= to_up_left ? left : to_up <= to_up_left ? up : up_left;
}

// The filter type byte of each row of a PNG file of RGB rows this wide.
Bytes FilterTypes(const Bytes& png, size_t width, size_t height) {
  Bytes compressed;
  for (size_t at = 8; at + 12 <= png.size();) {
    const size_t length =
        size_t{png[at]} << 24 | size_t{png[at + 1]} << 16 | size_t{png[at + 2]} << 8 | png[at + 3];
    if (std::string(png.begin() + at + 4, png.begin() + at + 8) == "IDAT") {
      compressed.insert(compressed.end(), png.begin() + at + 8, png.begin() + at + 8 + length);
    }
    at += 12 + length;
  }
  const size_t row_size = 1 + 3 * width;
  Bytes rows(row_size * height);
  uLongf size = rows.size();
  EXPECT_EQ(uncompress(rows.data(), &size, compressed.data(), compressed.size()), Z_OK);
  Bytes types;
  for (size_t y = 0; y < height; ++y) {
    types.push_back(rows[y * row_size]);
  }
  return types;
}

TEST(PngFile, ChoosesAverageAndPaethWhereTheyPredictEveryByte) {
  constexpr int32_t kWidth = 16, kHeight = 4;
  constexpr size_t kRow = 3 * kWidth;
  spihost::Picture picture;
  picture.width = kWidth;
  picture.height = kHeight;
  picture.samples = spihost::Samples::kRgb;
  picture.rows.resize(kRow * kHeight);
  uint8_t* first = picture.rows.data();
  uint8_t* average = first + kRow;  // each byte the mean of its left and up neighbours
  uint8_t* ties = average + kRow;   // above each byte of the next row, a tie for Paeth to break
  uint8_t* paeth = ties + kRow;     // past its first pixel, each byte Paeth's choice
  for (size_t i = 0; i < kRow; ++i) {
    first[i] = static_cast<uint8_t>(i * 37 % 251);
    average[i] = static_cast<uint8_t>(((i >= 3 ? average[i - 3] : 0) + first[i]) / 2);
    if (i < 3) {
      ties[i] = static_cast<uint8_t>(100 + 20 * i);
      paeth[i] = static_cast<uint8_t>(40 + 30 * i);
      continue;
    }
    // With left a, up b, up-left c: b = 3c - 2a puts up and up-left equally near the estimate
    // (up wins); b = c - (a - c) / 2 puts left and up-left equally near (left wins).
    const int a = paeth[i - 3], c = ties[i - 3];
    int b = i % 3 == 0 ? 3 * c - 2 * a : i % 3 == 1 ? c - (a - c) / 2 : (c + 90) % 256;
    b = b < 0 || b > 255 ? (c + 45) % 256 : b;
    ties[i] = static_cast<uint8_t>(b);
    paeth[i] = static_cast<uint8_t>(PaethOf(a, b, c));
  }
  std::string problem;
  const Bytes png = spihost::EncodePng(picture, 6, problem);
  ASSERT_EQ(problem, "");
  const Bytes types = FilterTypes(png, kWidth, kHeight);
  EXPECT_EQ(types[1], 3) << "Average";
  EXPECT_EQ(types[3], 4) << "Paeth";

  int width = 0, height = 0, channels = 0;
  stbi_uc* decoded = stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &width,
                                           &height, &channels, 3);
  ASSERT_NE(decoded, nullptr) << stbi_failure_reason();
  EXPECT_EQ(Bytes(decoded, decoded + kRow * kHeight), picture.rows);
  stbi_image_free(decoded);
}

}  // namespace
