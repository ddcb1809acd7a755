// Reading the bitmap a plug-in hands over: any device-independent bitmap a viewer can draw, its
// layout checked against the bytes the two blocks hold before anything is read or allocated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "loader/host_services.h"

namespace spihost {

// The most bytes of samples a picture is decoded to; a larger one is refused. Uncompressed
// bitmaps are bounded by their pixel block already, run-length encoded ones by this alone.
inline constexpr uint64_t kMostDecodedBytes = uint64_t{1} << 30;

// What each decoded pixel holds: a palette index, or 8-bit red, green, blue (and alpha).
enum class Samples { kIndexed, kRgb, kRgba };

inline size_t SamplesPerPixel(Samples samples) {
  return samples == Samples::kIndexed ? 1 : samples == Samples::kRgb ? 3 : 4;
}

// A picture decoded for writing: rows top first, SamplesPerPixel bytes per pixel.
struct Picture {
  int32_t width = 0;
  int32_t height = 0;
  Samples samples = Samples::kRgb;
  std::vector<uint8_t> palette;  // for kIndexed: red, green, blue of each index
  std::vector<uint8_t> rows;

  const uint8_t* Row(int32_t y) const {
    return rows.data() +
           static_cast<size_t>(y) * static_cast<size_t>(width) * SamplesPerPixel(samples);
  }
};

// Where a handed-over bitmap's parts lie, as its header describes them.
struct BitmapLayout {
  uint32_t header_size = 0;
  int32_t width = 0;
  int32_t height = 0;  // rows, however they are stored
  bool top_down = false;
  uint32_t bits = 0;
  uint32_t compression = 0;
  uint32_t masks[4] = {};  // red, green, blue, alpha, for 16 and 32 bits
  uint32_t colours = 0;    // entries in the colour table
  size_t info_bytes = 0;   // header, masks after it, colour table
  size_t row_stride = 0;   // uncompressed rows: bytes per row, padding included
  size_t pixel_bytes = 0;  // the rows, or the run-length encoded stream
};

// The two blocks of a successful GetPicture, read as a bitmap within the bytes they hold.
class HandedOverPicture {
 public:
  explicit HandedOverPicture(host_services::HandedOverBlocks blocks);

  // Why the blocks cannot be read as a bitmap; empty when they can.
  const std::string& problem() const { return problem_; }
  const BitmapLayout& layout() const { return layout_; }
  const uint8_t* info() const { return blocks_.info(); }
  const uint8_t* pixels() const { return blocks_.pixels(); }

  // The picture in the samples that keep all it holds: indices where it has a colour table,
  // alpha where the plug-in set it. Throws std::bad_alloc when memory runs out.
  Picture Decode() const;

 private:
  host_services::HandedOverBlocks blocks_;
  BitmapLayout layout_;
  std::string problem_;
};

}  // namespace spihost
