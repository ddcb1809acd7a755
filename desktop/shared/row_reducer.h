// A PAC picture reduced as its stored rows stream in, top row first: each pixel of the smaller
// picture is the average of its box of the picture's pixels. A loader that gives a thumbnail
// holds the thumbnail and one row of sums, never the picture at its own size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "format/pac_format.h"

namespace desktop {

// A size a loader was asked for, and whether the picture is decoded reduced to it: only when it
// is smaller in one direction and larger in none (a larger one is the program's to scale).
bool IsReduction(pac::PacDimensions picture, int32_t width, int32_t height);

class RowReducer {
 public:
  // Reduces a picture of the source's size to width x height, an IsReduction of it.
  RowReducer(pac::PacDimensions source, int32_t width, int32_t height);

  // Adds the next stored row, of which available bytes are there. When it completes a row of the
  // reduced picture, writes that row's width red, green, blue triples to rgb and returns true.
  bool AddRow(const uint8_t* stored_row, size_t available, uint8_t* rgb);

  // For a file that ends before its last row: completes the reduced row begun, the source rows
  // that never came counted as black; returns false where no row was begun.
  bool FinishRow(uint8_t* rgb);

  // The reduced row that the next completed row is.
  int32_t next_row() const { return next_row_; }

 private:
  void WriteRow(uint8_t* rgb);

  pac::PacDimensions source_;
  int32_t width_;
  int32_t height_;
  std::vector<uint64_t> sums_;  // red, green, blue of each box of the row being reduced
  int32_t next_row_ = 0;
  int64_t source_rows_ = 0;  // added so far
};

}  // namespace desktop
