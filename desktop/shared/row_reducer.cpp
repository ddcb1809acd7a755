/*
 * Reduces a picture as its rows come: AddRow adds each stored row to one row of per-box sums, and
 * once FirstOfBox says the current reduced row's rows are all in, WriteRow writes rounded averages
 * and zeroes the sums for the next.
 */
#include "desktop/shared/row_reducer.h"

namespace desktop {

bool IsReduction(pac::PacDimensions picture, int32_t width, int32_t height) {
  return width > 0 && height > 0 && width <= picture.width && height <= picture.height &&
         (width < picture.width || height < picture.height);
}

RowReducer::RowReducer(pac::PacDimensions source, int32_t width, int32_t height)
    : source_(source), width_(width), height_(height), sums_(3 * static_cast<size_t>(width)) {}

bool RowReducer::AddRow(const uint8_t* stored_row, size_t available, uint8_t* rgb) {
  // Once every reduced row is written, further stored rows are neither summed nor counted.
  if (next_row_ == height_) {
    return false;
  }
  pac::AddRowToBoxSums(stored_row, available, source_.width, width_, sums_.data());
  ++source_rows_;
  if (source_rows_ < pac::FirstOfBox(next_row_ + 1, source_.height, height_)) {
    return false;
  }
  WriteRow(rgb);
  return true;
}

bool RowReducer::FinishRow(uint8_t* rgb) {
  if (next_row_ == height_ || source_rows_ == pac::FirstOfBox(next_row_, source_.height, height_)) {
    return false;
  }
  WriteRow(rgb);
  return true;
}

void RowReducer::WriteRow(uint8_t* rgb) {
  const int64_t rows = pac::FirstOfBox(next_row_ + 1, source_.height, height_) -
                       pac::FirstOfBox(next_row_, source_.height, height_);
  for (int32_t box = 0; box < width_; ++box) {
    const auto pixels =
        static_cast<uint64_t>(rows * (pac::FirstOfBox(box + 1, source_.width, width_) -
                                      pac::FirstOfBox(box, source_.width, width_)));
    for (size_t channel = 0; channel < 3; ++channel) {
      uint64_t& sum = sums_[3 * static_cast<size_t>(box) + channel];
      // Adding half the divisor rounds to nearest: a sum of 10 over 4 pixels gives (10 + 2) / 4 =
      // 3. The divisor counts the box's full rows, so in FinishRow the rows that never came weigh
      // in as black.
      rgb[3 * static_cast<size_t>(box) + channel] =
          static_cast<uint8_t>((sum + pixels / 2) / pixels);
      sum = 0;
    }
  }
  ++next_row_;
}

}  // namespace desktop
