// Rows for readers that take a picture top row first as red, green, blue (the desktop loaders):
// apart from the rest of the format, so that the module, which hands over the rows as they are
// stored, does not carry it.
#include "format/pac_format.h"

namespace pac {

void CopyRowAsRgb(const uint8_t* stored_row, size_t available, int32_t width, uint8_t* rgb) {
  const size_t bytes = 3 * static_cast<size_t>(width > 0 ? width : 0);
  for (size_t at = 0; at < bytes; at += 3) {
    // Each pixel is stored blue, green, red.
    for (size_t channel = 0; channel < 3; ++channel) {
      const size_t from = at + 2 - channel;
      rgb[at + channel] = from < available ? stored_row[from] : 0;
    }
  }
}

}  // namespace pac
