// spihost reading the two blocks a plug-in hands over, whatever they hold: an info block and a
// pixel block of any bytes and any sizes. It either names what is wrong, or writes BMP and PNG
// files whose sizes follow from the header; it never reads past either block (AddressSanitizer
// watches the blocks, allocated at exactly their sizes), whatever kind of bitmap the header
// describes.
//
// Input: the info block's size (one byte), the info block, then the pixel block.
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "host/pictures/picture_files.h"

namespace {

// Pictures with more pixels are read but not encoded, so that each run stays fast.
constexpr uint64_t kEncodedPixelLimit = uint64_t{1} << 16;

void* BlockOf(const uint8_t* bytes, size_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (size > 0) {
    std::memcpy(block, bytes, size);
  }
  return block;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) {
    return 0;
  }
  const size_t info_size = std::min<size_t>(data[0], size - 1);
  const uint8_t* info = data + 1;
  const uint8_t* pixels = info + info_size;
  const size_t pixel_size = size - 1 - info_size;
  void* const info_block = BlockOf(info, info_size);
  void* const pixel_block = pixel_size == 0 ? nullptr : BlockOf(pixels, pixel_size);
  // What a host can know of a block's size: exactly what was asked for under AddressSanitizer,
  // what malloc rounded it up to otherwise.
  const size_t info_capacity = malloc_usable_size(info_block);
  const size_t pixel_capacity = pixel_block == nullptr ? 0 : malloc_usable_size(pixel_block);
  const spihost::HandedOverPicture picture(
      host_services::HandedOverBlocks(info_block, pixel_block));
  if (!picture.problem().empty()) {
    return 0;
  }
  const spihost::BitmapLayout& layout = picture.layout();
  FUZZ_CHECK(layout.info_bytes <= info_capacity && layout.pixel_bytes <= pixel_capacity);
  if (static_cast<uint64_t>(layout.width) * static_cast<uint64_t>(layout.height) >
      kEncodedPixelLimit) {
    return 0;
  }
  std::string error;
  const std::vector<uint8_t> bmp = spihost::EncodeBmp(picture, error);
  FUZZ_CHECK(bmp.size() == 14 + layout.info_bytes + layout.pixel_bytes);
  const spihost::Picture decoded = picture.Decode();
  FUZZ_CHECK(decoded.rows.size() == static_cast<size_t>(layout.width) * layout.height *
                                        spihost::SamplesPerPixel(decoded.samples));
  const std::vector<uint8_t> png = spihost::EncodePng(decoded, 1, error);
  FUZZ_CHECK(png.empty() == (layout.width == 0 || layout.height == 0));
  return 0;
}
