#include "host/pictures/handed_over_picture.h"

#include <algorithm>
#include <utility>

#include "host/pictures/sizes.h"
#include "loader/dib.h"
#include "loader/little_endian.h"

namespace spihost {
namespace {

using little_endian::Load;
using little_endian::LoadSigned32;

// The info headers viewers draw: BITMAPINFOHEADER, its V2 and V3 extensions with colour and
// alpha masks, BITMAPV4HEADER and BITMAPV5HEADER.
constexpr uint32_t kHeaderSizes[] = {40, 52, 56, 108, 124};
constexpr uint32_t kSmallestHeader = dib::kInfoHeaderSize;
constexpr uint32_t kHeaderWithMasks = 52;
constexpr uint32_t kHeaderWithAlphaMask = 56;

// Field offsets in the info header.
constexpr size_t kWidthAt = 4, kHeightAt = 8, kBitsAt = 14, kCompressionAt = 16, kImageSizeAt = 20,
                 kColoursUsedAt = 32, kMasksAt = 40;

enum Compression : uint32_t { kRgb = 0, kRle8 = 1, kRle4 = 2, kBitfields = 3, kJpeg = 4, kPng = 5 };

constexpr uint32_t kMasksOf16BitRgb[4] = {0x7C00, 0x03E0, 0x001F, 0};
constexpr uint32_t kMasksOf32BitRgb[4] = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};

std::string Handed(const std::string& what) {
  return "the module handed over " + what;
}

// Whether bits and compression go together: colour tables up to 8 bits, masks at 16 and 32,
// run lengths of 8-bit and 4-bit indices.
bool Readable(uint32_t bits, uint32_t compression) {
  switch (compression) {
    case kRgb:
      return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
    case kRle8:
      return bits == 8;
    case kRle4:
      return bits == 4;
    case kBitfields:
      return bits == 16 || bits == 32;
    default:
      return false;
  }
}

bool RunLengthEncoded(const BitmapLayout& layout) {
  return layout.compression == kRle8 || layout.compression == kRle4;
}

// Reads the header's own fields: its size, the dimensions, bits and compression.
std::string ReadHeader(const uint8_t* info, size_t info_size, BitmapLayout& layout) {
  if (info_size < kSmallestHeader) {
    return Handed("an info block of " + std::to_string(info_size) +
                  " bytes, too short for a bitmap header");
  }
  layout.header_size = Load(info, 4);
  if (std::find(std::begin(kHeaderSizes), std::end(kHeaderSizes), layout.header_size) ==
      std::end(kHeaderSizes)) {
    return Handed("a bitmap header of " + std::to_string(layout.header_size) +
                  " bytes, which is not one of a bitmap info header's sizes");
  }
  layout.width = LoadSigned32(info + kWidthAt);
  const int32_t height = LoadSigned32(info + kHeightAt);
  if (layout.width < 0 || height == INT32_MIN) {
    return Handed("a bitmap of " + std::to_string(layout.width) + " x " + std::to_string(height) +
                  " pixels, which cannot be true");
  }
  layout.top_down = height < 0;
  layout.height = layout.top_down ? -height : height;
  layout.bits = Load(info + kBitsAt, 2);
  layout.compression = Load(info + kCompressionAt, 4);
  if (layout.compression == kJpeg || layout.compression == kPng) {
    return Handed(std::string(layout.compression == kJpeg ? "JPEG" : "PNG") +
                  " data in place of a bitmap, which spihost does not convert");
  }
  if (!Readable(layout.bits, layout.compression)) {
    return Handed("a bitmap of " + std::to_string(layout.bits) +
                  " bits per pixel with compression " + std::to_string(layout.compression) +
                  ", which spihost does not read");
  }
  if (RunLengthEncoded(layout) && layout.top_down) {
    return Handed("a top-down bitmap with run-length encoding, which cannot be true");
  }
  return "";
}

// Finds the masks and the colour table, and checks that the info block holds them.
std::string ReadMasksAndColours(const uint8_t* info, size_t info_size, BitmapLayout& layout) {
  // Masks, then the colour table, follow a 40-byte header; larger headers hold the masks.
  uint64_t info_bytes = layout.header_size;
  if (layout.compression == kBitfields && layout.header_size == kSmallestHeader) {
    info_bytes += 12;
  }
  const uint32_t colours_used = Load(info + kColoursUsedAt, 4);
  layout.colours = colours_used;
  if (layout.bits <= 8) {
    const uint32_t indices = uint32_t{1} << layout.bits;
    if (colours_used > indices) {
      return Handed("a colour table of " + std::to_string(colours_used) + " entries for " +
                    std::to_string(layout.bits) + "-bit pixels");
    }
    layout.colours = colours_used == 0 ? indices : colours_used;
  }
  info_bytes += 4 * uint64_t{layout.colours};
  if (info_bytes > info_size) {
    return Handed("an info block of " + std::to_string(info_size) +
                  " bytes, where its header, masks and colour table need " +
                  std::to_string(info_bytes));
  }
  layout.info_bytes = static_cast<size_t>(info_bytes);
  if (layout.compression == kBitfields) {
    const size_t masks_at = layout.header_size == kSmallestHeader ? kSmallestHeader : kMasksAt;
    const int mask_count = layout.header_size >= kHeaderWithAlphaMask ? 4 : 3;
    for (int i = 0; i < mask_count; ++i) {
      layout.masks[i] = Load(info + masks_at + 4 * static_cast<size_t>(i), 4);
    }
  } else if (layout.bits == 16 || layout.bits == 32) {
    std::copy_n(layout.bits == 16 ? kMasksOf16BitRgb : kMasksOf32BitRgb, 4, layout.masks);
  }
  return "";
}

// Checks the picture's decoded size against the limit, and that the pixel block holds its rows
// or its run-length encoded stream.
std::string ReadPixelExtent(const uint8_t* info, size_t pixel_size, BitmapLayout& layout) {
  const uint64_t width = static_cast<uint32_t>(layout.width);
  const uint64_t height = static_cast<uint32_t>(layout.height);
  // Both below 2^31: the product cannot overflow. Checked before the stream is looked at: a
  // run-length encoded stream of a few bytes may describe any size.
  if (width * height * (layout.bits <= 8 ? 1 : 4) > kMostDecodedBytes) {
    return Handed("a bitmap of " + std::to_string(width) + " x " + std::to_string(height) +
                  " pixels, too large to convert");
  }
  if (RunLengthEncoded(layout)) {
    const uint32_t stream = Load(info + kImageSizeAt, 4);
    if (stream == 0 || stream > pixel_size) {
      return Handed("a run-length encoded stream of " + std::to_string(stream) +
                    " bytes in a pixel block of " + std::to_string(pixel_size));
    }
    layout.pixel_bytes = stream;
    return "";
  }
  // Rows are padded to a multiple of 4 bytes. Within the limit, they cannot overflow either.
  const uint64_t stride = dib::RowStride(width, layout.bits);
  const uint64_t needed = stride * height;
  if (needed > pixel_size) {
    return Handed(std::to_string(pixel_size) + " bytes of pixels where its header needs " +
                  std::to_string(needed));
  }
  layout.row_stride = static_cast<size_t>(stride);
  layout.pixel_bytes = static_cast<size_t>(needed);
  return "";
}

// Reads the header and checks that the blocks hold what it describes; the problem, or empty.
std::string ReadLayout(const uint8_t* info, size_t info_size, size_t pixel_size,
                       BitmapLayout& layout) {
  std::string problem = ReadHeader(info, info_size, layout);
  if (problem.empty()) {
    problem = ReadMasksAndColours(info, info_size, layout);
  }
  if (problem.empty()) {
    problem = ReadPixelExtent(info, pixel_size, layout);
  }
  return problem;
}

// One channel of a masked pixel, scaled to 8 bits.
class Channel {
 public:
  explicit Channel(uint32_t mask)
      : mask_(mask), shift_(mask == 0 ? 0 : __builtin_ctz(mask)), most_(mask >> shift_) {}
  uint8_t operator()(uint32_t pixel) const {
    return most_ == 0 ? 0 : static_cast<uint8_t>(uint64_t{(pixel & mask_) >> shift_} * 255 / most_);
  }

 private:
  uint32_t mask_;
  int shift_;
  uint32_t most_;
};

// Whether a 32-bit bitmap without masks uses its fourth byte: many leave it 0 throughout, and
// their pictures are opaque.
bool AnyAlpha(const BitmapLayout& layout, const uint8_t* pixels) {
  for (int32_t row = 0; row < layout.height; ++row) {
    const uint8_t* bytes = pixels + static_cast<size_t>(row) * layout.row_stride;
    for (int32_t x = 0; x < layout.width; ++x) {
      if (bytes[4 * static_cast<size_t>(x) + 3] != 0) {
        return true;
      }
    }
  }
  return false;
}

Samples SamplesOf(const BitmapLayout& layout, const uint8_t* pixels) {
  if (layout.bits <= 8) {
    return Samples::kIndexed;
  }
  const bool alpha = layout.compression == kBitfields
                         ? layout.masks[3] != 0
                         : layout.bits == 32 && AnyAlpha(layout, pixels);
  return alpha ? Samples::kRgba : Samples::kRgb;
}

// One stored row of an uncompressed bitmap into samples.
void DecodeRow(const BitmapLayout& layout, Samples samples, const uint8_t* row, uint8_t* out) {
  const auto width = static_cast<size_t>(layout.width);
  if (layout.bits <= 8) {
    const uint32_t bits = layout.bits, last = (1u << bits) - 1;
    for (size_t x = 0; x < width; ++x) {
      const uint64_t bit = uint64_t{x} * bits;  // 2^32 and more on a 32-bit build
      out[x] = static_cast<uint8_t>(row[bit / 8] >> (8 - bits - bit % 8) & last);
    }
  } else if (layout.bits == 24) {
    for (size_t x = 0; x < width; ++x, row += 3, out += 3) {
      out[0] = row[2];
      out[1] = row[1];
      out[2] = row[0];
    }
  } else {
    const size_t bytes = layout.bits / 8, channels = SamplesPerPixel(samples);
    const Channel red(layout.masks[0]), green(layout.masks[1]), blue(layout.masks[2]),
        alpha(layout.masks[3]);
    for (size_t x = 0; x < width; ++x, row += bytes, out += channels) {
      const uint32_t pixel = little_endian::Load(row, bytes);
      out[0] = red(pixel);
      out[1] = green(pixel);
      out[2] = blue(pixel);
      if (channels == 4) {
        out[3] = alpha(pixel);
      }
    }
  }
}

// A run-length encoded stream of 8-bit or 4-bit indices into rows of indices, bottom row first
// in the stream. Pixels the stream skips or leaves out keep index 0; pixels it places outside
// the picture are dropped.
void DecodeRunLengths(const BitmapLayout& layout, const uint8_t* stream, Picture& picture) {
  const bool nibbles = layout.compression == kRle4;
  const size_t size = layout.pixel_bytes;
  int64_t x = 0, row = 0;  // row counts from the bottom
  const auto put = [&](uint8_t index) {
    if (x < picture.width && row < picture.height) {
      const auto stored = static_cast<size_t>(picture.height - 1 - row);
      picture.rows[stored * static_cast<size_t>(picture.width) + static_cast<size_t>(x)] = index;
    }
    ++x;
  };
  // The i-th index of an absolute sequence.
  const auto index_at = [nibbles](const uint8_t* bytes, uint32_t i) {
    return nibbles ? static_cast<uint8_t>(i % 2 == 0 ? bytes[i / 2] >> 4 : bytes[i / 2] & 15)
                   : bytes[i];
  };
  size_t at = 0;
  while (at + 2 <= size && row < picture.height) {
    const uint32_t count = stream[at], code = stream[at + 1];
    at += 2;
    if (count > 0) {  // count pixels of the index or pair of indices in code
      for (uint32_t i = 0; i < count; ++i) {
        put(static_cast<uint8_t>(!nibbles ? code : i % 2 == 0 ? code >> 4 : code & 15));
      }
    } else if (code == 0) {  // end of row
      x = 0;
      ++row;
    } else if (code == 1) {  // end of picture
      break;
    } else if (code == 2) {  // move right and up
      if (at + 2 > size) {
        break;
      }
      x += stream[at];
      row += stream[at + 1];
      at += 2;
    } else {  // code indices as they are, padded to an even number of bytes
      const size_t bytes = nibbles ? (code + 1) / 2 : code;
      if (at + bytes > size) {
        break;
      }
      for (uint32_t i = 0; i < code; ++i) {
        put(index_at(stream + at, i));
      }
      at += (bytes + 1) / 2 * 2;
    }
  }
}

// Red, green and blue of each colour table entry, then black for any index past the table that
// the picture uses, so that every index has a colour.
std::vector<uint8_t> PaletteOf(const BitmapLayout& layout, const uint8_t* info,
                               const std::vector<uint8_t>& indices) {
  const uint8_t* table = info + layout.info_bytes - 4 * size_t{layout.colours};
  const uint8_t most = indices.empty() ? 0 : *std::max_element(indices.begin(), indices.end());
  std::vector<uint8_t> palette(3 * std::max<size_t>(layout.colours, size_t{most} + 1), 0);
  for (size_t entry = 0; entry < layout.colours; ++entry) {
    palette[3 * entry] = table[4 * entry + 2];
    palette[3 * entry + 1] = table[4 * entry + 1];
    palette[3 * entry + 2] = table[4 * entry];
  }
  return palette;
}

}  // namespace

HandedOverPicture::HandedOverPicture(host_services::HandedOverBlocks blocks)
    : blocks_(std::move(blocks)) {
  problem_ = ReadLayout(blocks_.info(), blocks_.info_size(), blocks_.pixel_size(), layout_);
}

Picture HandedOverPicture::Decode() const {
  Picture picture;
  picture.width = layout_.width;
  picture.height = layout_.height;
  if (layout_.width == 0 || layout_.height == 0) {
    return picture;  // no pixels, however many rows or columns
  }
  picture.samples = SamplesOf(layout_, pixels());
  // Within the decoded size limit: the products fit in size_t even on a 32-bit build.
  const size_t row_size =
      *sizes::Product(static_cast<uint32_t>(layout_.width), SamplesPerPixel(picture.samples));
  picture.rows.resize(*sizes::Product(row_size, static_cast<uint32_t>(layout_.height)));
  if (RunLengthEncoded(layout_)) {
    DecodeRunLengths(layout_, pixels(), picture);
  } else {
    for (int32_t y = 0; y < layout_.height; ++y) {
      const int32_t stored = layout_.top_down ? y : layout_.height - 1 - y;
      DecodeRow(layout_, picture.samples,
                pixels() + static_cast<size_t>(stored) * layout_.row_stride,
                picture.rows.data() + static_cast<size_t>(y) * row_size);
    }
  }
  if (picture.samples == Samples::kIndexed) {
    picture.palette = PaletteOf(layout_, info(), picture.rows);
  }
  return picture;
}

}  // namespace spihost
