// PNG encoding of a 2048 × 2048 photo-like picture (smooth gradients with a little noise):
// spihost's encoder at every compression level against stb_image_write, the encoder spihost used
// before, at its own default. Prints size and median time of each, and both as a share of stb's.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench/photo_like.h"
#include "host/pictures/picture_files.h"
#include "loader/dib.h"
#include "testing/oracle.h"

#include "bench/stb_image_write_implementation.h"

namespace {

constexpr int32_t kSide = 2048;
constexpr int kRepetitions = 5;

double MedianSeconds(const std::function<size_t()>& encode, size_t& size) {
  std::vector<double> times;
  for (int i = 0; i < kRepetitions; ++i) {
    const auto start = std::chrono::steady_clock::now();
    size = encode();
    times.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

void AppendToVector(void* context, void* data, int size) {
  auto* bytes = static_cast<std::vector<uint8_t>*>(context);
  bytes->insert(bytes->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}

}  // namespace

int main() {
  const auto stride = static_cast<size_t>(dib::RowStride(kSide));
  const std::vector<uint8_t> pixels = photo_like::Pixels(kSide, kSide, stride, 0);
  // Both encoders take the top-down RGB rows spihost decodes from the blocks a plug-in hands over.
  const auto block_of = [](const std::vector<uint8_t>& bytes) {
    void* block = std::malloc(bytes.size());  // released by the blocks' owner with free()
    std::memcpy(block, bytes.data(), bytes.size());
    return block;
  };
  const spihost::Picture picture =
      spihost::HandedOverPicture(
          host_services::HandedOverBlocks(block_of(oracle::ExpectedInfoBlock(kSide, kSide)),
                                          block_of(pixels)))
          .Decode();

  size_t stb_size = 0;
  const double stb_seconds = MedianSeconds(
      [&] {
        std::vector<uint8_t> file;
        stbi_write_png_to_func(AppendToVector, &file, kSide, kSide, 3, picture.rows.data(),
                               3 * kSide);
        return file.size();
      },
      stb_size);
  std::printf("%-24s %10s %9s %8s %8s\n", "encoder", "bytes", "seconds", "size/stb", "time/stb");
  std::printf("%-24s %10zu %9.3f %8.2f %8.2f\n", "stb_image_write (8)", stb_size, stb_seconds, 1.0,
              1.0);
  for (int level = spihost::kLowestPngLevel; level <= spihost::kHighestPngLevel; ++level) {
    size_t size = 0;
    const double seconds = MedianSeconds(
        [&] {
          std::string error;
          return spihost::EncodePng(picture, level, error).size();
        },
        size);
    const std::string name = "spihost, level " + std::to_string(level) +
                             (level == spihost::kDefaultPngLevel ? " (default)" : "");
    std::printf("%-24s %10zu %9.3f %8.2f %8.2f\n", name.c_str(), size, seconds,
                static_cast<double>(size) / static_cast<double>(stb_size), seconds / stb_seconds);
  }
  return 0;
}
