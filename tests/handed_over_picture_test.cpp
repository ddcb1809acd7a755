// spihost's reading of handed-over bitmaps, for what the end-to-end runs cannot show: the
// run-length codes that Debian 12's Pillow misreads (moves, odd 4-bit absolute runs), and runs
// that reach past a row.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/pictures/handed_over_picture.h"
#include "loader/little_endian.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A block as a plug-in hands it over: released by the host with free() on POSIX.
void* Block(const Bytes& bytes) {
  void* block = std::malloc(bytes.size());
  std::memcpy(block, bytes.data(), bytes.size());
  return block;
}

TEST(HandedOverPicture, DecodesEveryRunLengthCode) {
  constexpr int32_t kWidth = 6, kHeight = 3;
  Bytes info(40 + 16 * 4, 0);  // header and a full 16-entry colour table
  const Bytes stream = {
      0, 5,    0x12, 0x34, 0x50, 0,  // absolute run of 5 indices, padded to an even byte count
      3, 0x66,                       // a run of 3 from x = 5: two reach past the row, dropped
      0, 0,                          // end of row
      3, 0x99,                       // a run of 3
      0, 2,    1,    1,              // move 1 right and 1 up: to x = 4 of the top row
      3, 0x78,                       // alternating indices 7, 8, 7: the last one past the row
      0, 1,                          // end of picture
  };
  little_endian::Store(40, 4, &info[0]);
  little_endian::Store(kWidth, 4, &info[4]);
  little_endian::Store(kHeight, 4, &info[8]);
  little_endian::Store(4, 2, &info[14]);                                     // bits
  little_endian::Store(2, 4, &info[16]);                                     // RLE4
  little_endian::Store(static_cast<uint32_t>(stream.size()), 4, &info[20]);  // stream size
  const spihost::HandedOverPicture handed(
      host_services::HandedOverBlocks(Block(info), Block(stream)));
  ASSERT_EQ(handed.problem(), "");

  const spihost::Picture picture = handed.Decode();
  EXPECT_EQ(picture.samples, spihost::Samples::kIndexed);
  EXPECT_EQ(picture.palette.size(), 3u * 16);
  const Bytes top_first = {0, 0, 0, 0, 7, 8,  //
                           9, 9, 9, 0, 0, 0,  // pixels the move skipped keep index 0
                           1, 2, 3, 4, 5, 6};
  EXPECT_EQ(picture.rows, top_first);
}

}  // namespace
