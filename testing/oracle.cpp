/*
 * Computes what a correct module should give for a file's bytes. DimensionsOf reads the header's
 * width and height. LoadableLayout decides from them whether the pixel area is loadable and how
 * large it is. ExpectedPicture, ExpectedRgb and ReducedRgb derive the handed-over blocks and RGB
 * forms from that layout. ExpectedServed and ExpectedRecord give the expected answer and the
 * expected record bytes.
 */
#include "testing/oracle.h"

#include <algorithm>

#include "loader/little_endian.h"

namespace oracle {
namespace {

constexpr uint64_t kLargestArea = 0x7FFFFFFF;

void Put(Bytes& bytes, size_t offset, uint32_t value, size_t size) {
  little_endian::Store(value, size, bytes.data() + offset);
}

}  // namespace

std::optional<Dimensions> DimensionsOf(const uint8_t* bytes, size_t size) {
  // A head too short to reach the end of both dimensions has none.
  if (size < kDimensionsEnd) {
    return std::nullopt;
  }
  return Dimensions{little_endian::LoadSigned32(bytes + kWidthOffset),
                    little_endian::LoadSigned32(bytes + kHeightOffset)};
}

int32_t ExpectedServed(const uint8_t* head, size_t size) {
  return size >= kSignatureOffset + 2 && head[kSignatureOffset] == 'B' &&
                 head[kSignatureOffset + 1] == 'M'
             ? 1
             : 0;
}

Bytes ExpectedRecord(const Bytes& before, const std::optional<Dimensions>& described) {
  // Starts from before and overwrites the fixed fields and the trailing bytes. Width, height and
  // the 24 at offset 20 are written only when described; otherwise they keep before's values.
  Bytes record = before;
  Put(record, 0, 0, 4);    // left
  Put(record, 4, 0, 4);    // top
  Put(record, 16, 72, 2);  // horizontal density
  Put(record, 18, 72, 2);  // vertical density
  // Alignment bytes, where the layout has them, and the handle.
  std::fill(record.begin() + kRecordFieldsEnd, record.begin() + kRecordSize, 0);
  if (described) {
    Put(record, 8, static_cast<uint32_t>(described->width), 4);
    Put(record, 12, static_cast<uint32_t>(described->height), 4);
    Put(record, 20, 24, 2);
  }
  return record;
}

std::optional<PixelAreaLayout> LoadableLayout(const uint8_t* bytes, size_t size) {
  const std::optional<Dimensions> dimensions = DimensionsOf(bytes, size);
  // A negative width or height is never loadable, while a height of 0 gives an empty area that is.
  if (!dimensions || dimensions->width < 0 || dimensions->height < 0) {
    return std::nullopt;
  }
  const uint64_t stride = RowStride(dimensions->width);
  // The row is checked before the area is formed, which then fits 64 bits.
  if (stride > kLargestArea) {
    return std::nullopt;
  }
  const uint64_t area = stride * static_cast<uint64_t>(dimensions->height);
  // Example: a stride of 0x10000 with a height of 0x8000 forms 0x80000000, one past the limit, so
  // it is refused.
  if (area > kLargestArea) {
    return std::nullopt;
  }
  return PixelAreaLayout{*dimensions, static_cast<size_t>(stride), static_cast<size_t>(area)};
}

Bytes ExpectedInfoBlock(int32_t width, int32_t height) {
  Bytes header(kInfoHeaderSize, 0);
  Put(header, 0, kInfoHeaderSize, 4);
  Put(header, 4, static_cast<uint32_t>(width), 4);
  Put(header, 8, static_cast<uint32_t>(height), 4);
  Put(header, 12, 1, 2);     // planes
  Put(header, 14, 24, 2);    // bits per pixel
  Put(header, 24, 2834, 4);  // 72 dots per inch, in pixels per metre
  Put(header, 28, 2834, 4);
  return header;
}

std::optional<Picture> ExpectedPicture(const Bytes& file) {
  const std::optional<PixelAreaLayout> layout = LoadableLayout(file.data(), file.size());
  if (!layout) {
    return std::nullopt;
  }
  Picture picture{ExpectedInfoBlock(layout->dimensions.width, layout->dimensions.height),
                  Bytes(layout->size, 0)};
  // A zero stride would divide by zero, so in that case no rows are copied.
  const size_t rows = layout->row_stride == 0 ? 0 : layout->size / layout->row_stride;
  for (size_t row = 0; row < rows; ++row) {
    // Block rows run in the reverse order of the file's. With 3 rows, block row 0 comes from
    // kPixelAreaOffset plus 2 strides. Bytes past the end of a short file stay zero.
    const size_t stored = kPixelAreaOffset + (rows - 1 - row) * layout->row_stride;
    for (size_t i = 0; i < layout->row_stride && stored + i < file.size(); ++i) {
      picture.pixels[row * layout->row_stride + i] = file[stored + i];
    }
  }
  return picture;
}

std::optional<Bytes> ExpectedRgb(const Bytes& file) {
  const std::optional<PixelAreaLayout> layout = LoadableLayout(file.data(), file.size());
  // Both are null together, because ExpectedPicture fails exactly when LoadableLayout does. The
  // layout is kept for its stride and dimensions.
  const std::optional<Picture> picture = ExpectedPicture(file);
  if (!layout || !picture) {
    return std::nullopt;
  }
  const auto width = static_cast<size_t>(layout->dimensions.width);
  const auto height = static_cast<size_t>(layout->dimensions.height);
  Bytes rgb;
  rgb.reserve(3 * width * height);
  for (size_t y = 0; y < height; ++y) {
    // The block's rows are bottom-up, and each pixel is blue, green, red.
    const uint8_t* row = picture->pixels.data() + (height - 1 - y) * layout->row_stride;
    for (size_t x = 0; x < width; ++x) {
      rgb.insert(rgb.end(), {row[3 * x + 2], row[3 * x + 1], row[3 * x]});
    }
  }
  return rgb;
}

Bytes RgbToRgba(const Bytes& rgb) {
  Bytes rgba;
  rgba.reserve(rgb.size() / 3 * 4);
  // One or two trailing bytes that make no whole pixel are dropped, and each pixel gains alpha
  // 255.
  for (size_t at = 0; at + 3 <= rgb.size(); at += 3) {
    rgba.insert(rgba.end(), {rgb[at], rgb[at + 1], rgb[at + 2], 255});
  }
  return rgba;
}

Bytes ReducedRgb(const Bytes& rgb, Dimensions size, int32_t width, int32_t height) {
  const auto reduced = static_cast<size_t>(width) * static_cast<size_t>(height);
  std::vector<uint64_t> sums(3 * reduced), counts(reduced);
  for (int64_t y = 0; y < size.height; ++y) {
    for (int64_t x = 0; x < size.width; ++x) {
      // Each source pixel falls into one box by scaling its coordinates down, and 64-bit products
      // keep y * height from overflowing. Example: reducing 90 by 60 to 3 by 2 puts x 45, y 30 in
      // column 1, row 1, which is box 4.
      const auto box =
          static_cast<size_t>((y * height / size.height) * width + x * width / size.width);
      const size_t at = 3 * static_cast<size_t>(y * size.width + x);
      for (size_t channel = 0; channel < 3; ++channel) {
        sums[3 * box + channel] += rgb[at + channel];
      }
      ++counts[box];
    }
  }
  Bytes result(3 * reduced);
  for (size_t i = 0; i < result.size(); ++i) {
    // Rounds the mean half up: a sum of 5 over 2 pixels gives 3. Every box gets a pixel when the
    // reduced width and height are no larger than size.
    result[i] = static_cast<uint8_t>((sums[i] + counts[i / 3] / 2) / counts[i / 3]);
  }
  return result;
}

}  // namespace oracle
