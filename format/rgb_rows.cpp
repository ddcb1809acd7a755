// Rows for readers that take a picture top row first as red, green, blue (the desktop loaders),
// at its size or reduced: apart from the rest of the format, so that the module, which hands over
// the rows as they are stored, does not carry it.
#include <algorithm>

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

int64_t FirstOfBox(int64_t index, int64_t source, int64_t reduced) {
  return (index * source + reduced - 1) / reduced;
}

void AddRowToBoxSums(const uint8_t* stored_row, size_t available, int32_t width,
                     int32_t reduced_width, uint64_t* sums) {
  const int64_t pixels_there = std::min<int64_t>(width, static_cast<int64_t>(available / 3));
  const size_t last_bytes = available % 3;  // of a pixel cut short: its blue, then green
  int64_t x = 0;
  for (int32_t box = 0; box < reduced_width && x <= pixels_there && x < width; ++box) {
    const int64_t end = FirstOfBox(box + 1, width, reduced_width);
    uint64_t* sum = sums + 3 * static_cast<size_t>(box);
    for (; x < end && x < pixels_there; ++x) {
      const uint8_t* pixel = stored_row + 3 * x;  // blue, green, red
      sum[0] += pixel[2];
      sum[1] += pixel[1];
      sum[2] += pixel[0];
    }
    if (x < end && x == pixels_there && pixels_there < width && last_bytes > 0) {
      const uint8_t* pixel = stored_row + 3 * x;
      sum[2] += pixel[0];
      sum[1] += last_bytes > 1 ? pixel[1] : 0;
    }
    x = end;
  }
}

}  // namespace pac
