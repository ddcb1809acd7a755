// A PAC picture reduced as its stored rows stream in, top row first: each pixel of the smaller
// picture is the average of its box of the picture's pixels, so that a reader that gives a
// thumbnail holds the thumbnail and one row of sums, never the picture at its own size. No
// allocation: the caller provides the row of sums. Apart from the rest of the format, which the
// module carries, as the row copies are.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/pac_format.h"

namespace pac {

// Whether a picture is decoded reduced to a size a reader was asked for: only when that size is
// smaller in one direction and larger in none (a larger one is the program's to scale).
bool IsReduction(PacDimensions picture, int32_t width, int32_t height);

// The row of sums a reduction to this width needs: 3 × width of them, zero to begin with.
inline constexpr size_t ReductionSums(int32_t width) {
  return 3 * static_cast<size_t>(width > 0 ? width : 0);
}

// Source index s of a row or column goes to reduced index s × reduced / source, rounded down.
class RowReducer {
 public:
  // Reduces a picture of the source's size to width × height, an IsReduction of it, with
  // ReductionSums(width) zeroed sums.
  RowReducer(PacDimensions source, int32_t width, int32_t height, uint64_t* sums);

  // Adds pixels of the stored row being received, as stored (blue, green, red), from its pixel
  // first on: available bytes of them, the last pixel perhaps cut short. A row may come in
  // pieces, each beginning at a pixel.
  void AddPixels(const uint8_t* pixels, size_t available, int64_t first);

  // Ends the stored row. When it completes a row of the reduced picture, writes that row's
  // width red, green, blue triples to rgb and returns true.
  bool EndRow(uint8_t* rgb);

  // A whole stored row, or what a file cut short holds of it: AddPixels, then EndRow.
  bool AddRow(const uint8_t* stored_row, size_t available, uint8_t* rgb);

  // For a file that ends before its last row: completes the reduced row begun, the source rows
  // that never came counted as black; returns false where no row was begun.
  bool FinishRow(uint8_t* rgb);

  // The reduced row that the next completed row is.
  int32_t next_row() const { return next_row_; }

 private:
  void WriteRow(uint8_t* rgb);

  PacDimensions source_;
  int32_t width_;
  int32_t height_;
  uint64_t* sums_;  // red, green, blue of each box of the row being reduced
  int32_t next_row_ = 0;
  int64_t source_rows_ = 0;  // ended so far
};

}  // namespace pac
