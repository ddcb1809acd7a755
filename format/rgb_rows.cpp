// Rows for readers that take a picture top row first as red, green, blue (the desktop loaders)
// or red, green, blue, alpha (browsers): apart from the rest of the format, so that the module,
// which hands over the rows as they are stored, does not carry them.
#include "format/pac_format.h"

namespace pac {

namespace {

// Each pixel is stored blue, green, red; an alpha byte, where the reader takes one, is opaque.
template <size_t kPixelSize>
void CopyRow(const uint8_t* stored_row, size_t available, int32_t width, uint8_t* out) {
  const size_t pixels = static_cast<size_t>(width > 0 ? width : 0);
  const size_t whole = available / 3 < pixels ? available / 3 : pixels;
  for (size_t pixel = 0; pixel < whole; ++pixel, stored_row += 3, out += kPixelSize) {
    out[0] = stored_row[2];
    out[1] = stored_row[1];
    out[2] = stored_row[0];
    if constexpr (kPixelSize == 4) {
      out[3] = 255;
    }
  }
  // The pixels a file cut short lacks, the first perhaps in part, are black.
  const size_t left = available - 3 * whole;
  for (size_t pixel = whole; pixel < pixels; ++pixel, out += kPixelSize) {
    for (size_t channel = 0; channel < 3; ++channel) {
      const size_t from = 2 - channel;
      out[channel] = pixel == whole && from < left ? stored_row[from] : 0;
    }
    if constexpr (kPixelSize == 4) {
      out[3] = 255;
    }
  }
}

}  // namespace

void CopyRowAsRgb(const uint8_t* stored_row, size_t available, int32_t width, uint8_t* rgb) {
  CopyRow<3>(stored_row, available, width, rgb);
}

void CopyRowAsRgba(const uint8_t* stored_row, size_t available, int32_t width, uint8_t* rgba) {
  CopyRow<4>(stored_row, available, width, rgba);
}

}  // namespace pac
