/*
 * Averages each box of source pixels as rows stream in, into a row of sums the caller owns:
 * AddPixels adds a stored row's pixels, in one piece or several, to their boxes' sums; EndRow
 * counts the row and, once a reduced row's rows are all in, WriteRow writes rounded averages and
 * zeroes the sums for the next.
 */
#include "format/row_reducer.h"

namespace pac {
namespace {

// The first of the source indices that reduced index i averages.
int64_t FirstOfBox(int64_t index, int64_t source, int64_t reduced) {
  // Rounds index × source / reduced up: reducing 5 rows to 2 gives 0, 3 and 5, so reduced row 0
  // averages rows 0 to 2 and row 1 rows 3 and 4.
  return (index * source + reduced - 1) / reduced;
}

}  // namespace

bool IsReduction(PacDimensions picture, int32_t width, int32_t height) {
  return width > 0 && height > 0 && width <= picture.width && height <= picture.height &&
         (width < picture.width || height < picture.height);
}

RowReducer::RowReducer(PacDimensions source, int32_t width, int32_t height, uint64_t* sums)
    : source_(source), width_(width), height_(height), sums_(sums) {}

void RowReducer::AddPixels(const uint8_t* pixels, size_t available, int64_t first) {
  if (first < 0 || first >= source_.width) {
    return;
  }
  // Pixels [first, whole) are there whole; the one at whole may be cut short.
  const int64_t there = first + static_cast<int64_t>(available / 3);
  // Clamped to the width so that padding bytes after the last pixel are never summed.
  const int64_t whole = there < source_.width ? there : source_.width;
  int64_t x = first;
  for (int64_t box = x * width_ / source_.width; x < whole; ++box) {
    const int64_t box_end = FirstOfBox(box + 1, source_.width, width_);
    uint64_t* sum = sums_ + 3 * static_cast<size_t>(box);
    for (; x < box_end && x < whole; ++x) {
      const uint8_t* pixel = pixels + 3 * (x - first);  // blue, green, red
      sum[0] += pixel[2];
      sum[1] += pixel[1];
      sum[2] += pixel[0];
    }
  }
  const size_t cut = available % 3;  // of the pixel cut short: its blue, then its green
  // Pixels are stored blue first, so one leftover byte adds blue alone and two add green as well:
  // 7 bytes from pixel 0 give pixels 0 and 1 whole and pixel 2's blue.
  if (cut > 0 && whole < source_.width) {
    const uint8_t* pixel = pixels + 3 * (whole - first);
    uint64_t* sum = sums_ + 3 * static_cast<size_t>(whole * width_ / source_.width);
    sum[2] += pixel[0];
    sum[1] += cut > 1 ? pixel[1] : 0;
  }
}

bool RowReducer::EndRow(uint8_t* rgb) {
  if (next_row_ == height_) {
    return false;
  }
  ++source_rows_;
  if (source_rows_ < FirstOfBox(next_row_ + 1, source_.height, height_)) {
    return false;
  }
  WriteRow(rgb);
  return true;
}

bool RowReducer::AddRow(const uint8_t* stored_row, size_t available, uint8_t* rgb) {
  AddPixels(stored_row, available, 0);
  return EndRow(rgb);
}

bool RowReducer::FinishRow(uint8_t* rgb) {
  if (next_row_ == height_ || source_rows_ == FirstOfBox(next_row_, source_.height, height_)) {
    return false;
  }
  WriteRow(rgb);
  return true;
}

void RowReducer::WriteRow(uint8_t* rgb) {
  const int64_t rows = FirstOfBox(next_row_ + 1, source_.height, height_) -
                       FirstOfBox(next_row_, source_.height, height_);
  for (int32_t box = 0; box < width_; ++box) {
    const auto pixels = static_cast<uint64_t>(rows * (FirstOfBox(box + 1, source_.width, width_) -
                                                      FirstOfBox(box, source_.width, width_)));
    for (size_t channel = 0; channel < 3; ++channel) {
      uint64_t& sum = sums_[3 * static_cast<size_t>(box) + channel];
      rgb[3 * static_cast<size_t>(box) + channel] =
          static_cast<uint8_t>((sum + pixels / 2) / pixels);
      sum = 0;
    }
  }
  ++next_row_;
}

}  // namespace pac
