// spihost's reading of handed-over bitmaps, for what the end-to-end runs cannot show: the
// run-length codes that Debian 12's Pillow misreads (moves, odd 4-bit absolute runs), runs that
// reach past a row, streams that end early or lie about their size, sizes a stream of a few bytes
// can claim, and the sizes of rows past 2^29 pixels, which a 32-bit build must compute exactly.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/pictures/handed_over_picture.h"
#include "host/pictures/sizes.h"
#include "loader/little_endian.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

using Bytes = std::vector<uint8_t>;

// A block as a plug-in hands it over, of exactly these bytes: LocalAlloc on Windows, malloc on
// POSIX (where AddressSanitizer sees any read past it).
void* Block(const Bytes& bytes) {
#if defined(_WIN32)
  void* block = LocalAlloc(LMEM_FIXED, bytes.size());
#else
  void* block = std::malloc(bytes.size());
#endif
  std::memcpy(block, bytes.data(), bytes.size());
  return block;
}

// The info block of a run-length encoded bitmap of 4 or 8 bits, with a full colour table.
Bytes RunLengthInfo(int32_t width, int32_t height, uint32_t bits, size_t stream_size) {
  Bytes info(40 + (size_t{4} << bits), 0);
  little_endian::Store(40, 4, &info[0]);
  little_endian::Store(static_cast<uint32_t>(width), 4, &info[4]);
  little_endian::Store(static_cast<uint32_t>(height), 4, &info[8]);
  little_endian::Store(bits, 2, &info[14]);
  little_endian::Store(bits == 8 ? 1 : 2, 4, &info[16]);  // RLE8 or RLE4
  little_endian::Store(static_cast<uint32_t>(stream_size), 4, &info[20]);
  return info;
}

spihost::HandedOverPicture Handed(const Bytes& info, const Bytes& pixels) {
  return spihost::HandedOverPicture(host_services::HandedOverBlocks(Block(info), Block(pixels)));
}

TEST(HandedOverPicture, DecodesEveryRunLengthCode) {
  const Bytes stream = {
      0, 5,    0x12, 0x34, 0x50, 0,  // absolute run of 5 indices, padded to an even byte count
      3, 0x66,                       // a run of 3 from x = 5: two reach past the row, dropped
      0, 0,                          // end of row
      3, 0x99,                       // a run of 3
      0, 2,    1,    1,              // move 1 right and 1 up: to x = 4 of the top row
      3, 0x78,                       // alternating indices 7, 8, 7: the last one past the row
      0, 1,                          // end of picture
  };
  const spihost::HandedOverPicture handed = Handed(RunLengthInfo(6, 3, 4, stream.size()), stream);
  ASSERT_EQ(handed.problem(), "");

  const spihost::Picture picture = handed.Decode();
  EXPECT_EQ(picture.samples, spihost::Samples::kIndexed);
  EXPECT_EQ(picture.palette.size(), 3u * 16);
  const Bytes top_first = {0, 0, 0, 0, 7, 8,  //
                           9, 9, 9, 0, 0, 0,  // pixels the move skipped keep index 0
                           1, 2, 3, 4, 5, 6};
  EXPECT_EQ(picture.rows, top_first);
}

// A stream that ends inside a code decodes what came before it and reads nothing past its end.
TEST(HandedOverPicture, StopsAtTheEndOfAStreamCutInsideACode) {
  const struct {
    const char* cut;
    Bytes stream;
  } cases[] = {
      {"a move without its offsets", {2, 5, 0, 2}},
      {"a move with one offset", {2, 5, 0, 2, 1}},
      {"an absolute run without its indices", {2, 5, 0, 4, 1, 2}},
      {"a run without its index", {2, 5, 3}},
  };
  for (const auto& c : cases) {
    const spihost::HandedOverPicture handed =
        Handed(RunLengthInfo(4, 2, 8, c.stream.size()), c.stream);
    ASSERT_EQ(handed.problem(), "") << c.cut;
    EXPECT_EQ(handed.Decode().rows, (Bytes{0, 0, 0, 0, 5, 5, 0, 0})) << c.cut;
  }
}

TEST(HandedOverPicture, RefusesRunLengthSizesThatCannotBeTrue) {
  const Bytes stream = {4, 1, 0, 1};
  const struct {
    const char* what;
    int32_t width, height;
    size_t stream_size;
    const char* problem;  // empty: read
  } cases[] = {
      {"no stream", 4, 4, 0, "a run-length encoded stream of 0 bytes in a pixel block of "},
      {"a stream past its block", 4, 4, size_t{1} << 20,
       "a run-length encoded stream of 1048576 bytes in a pixel block of "},
      {"2^30 indices from 4 bytes, the most allowed", 32768, 32768, stream.size(), ""},
      {"one row more", 32768, 32769, stream.size(), "a bitmap of 32768 x 32769 pixels, too large"},
      {"2^32 indices from 4 bytes", 65536, 65536, stream.size(),
       "a bitmap of 65536 x 65536 pixels, too large to convert"},
      {"a row of 2^31 - 1 indices", INT32_MAX, 1, stream.size(), "too large to convert"},
  };
  for (const auto& c : cases) {
    const spihost::HandedOverPicture handed =
        Handed(RunLengthInfo(c.width, c.height, 8, c.stream_size), stream);
    if (*c.problem == 0) {
      EXPECT_EQ(handed.problem(), "") << c.what;
    } else {
      EXPECT_NE(handed.problem().find(c.problem), std::string::npos)
          << c.what << ": " << handed.problem();
    }
  }
}

// Rows past 2^29 pixels hold 2^32 bits and more: their sizes are exact, or refused where they
// pass what this build can address, never wrapped.
TEST(PictureSizes, AreExactOrRefusedPast2To29Pixels) {
  constexpr uint64_t kWidth = (uint64_t{1} << 29) + 16;
  constexpr bool k64Bit = sizeof(size_t) == 8;
  EXPECT_EQ(spihost::sizes::PackedBytes(kWidth, 8), kWidth) << "8-bit indices";
  EXPECT_EQ(spihost::sizes::PackedBytes(kWidth, 1), kWidth / 8) << "1-bit indices";
  EXPECT_EQ(spihost::sizes::PackedBytes(kWidth + 1, 4), kWidth / 2 + 1) << "4-bit, a spare nibble";
  EXPECT_EQ(spihost::sizes::PackedBytes(3 * kWidth, 8), 3 * kWidth) << "RGB samples";
  EXPECT_EQ(spihost::sizes::Product(kWidth, 4), 4 * kWidth) << "RGBA samples";
  EXPECT_EQ(spihost::sizes::Product(kWidth, 8).has_value(), k64Bit) << "2^32 + 128 bytes";
  EXPECT_EQ(spihost::sizes::Product(UINT32_MAX, UINT32_MAX).has_value(), k64Bit);
  EXPECT_FALSE(spihost::sizes::Product(uint64_t{1} << 32, 1)) << "a factor past 32 bits";
  EXPECT_FALSE(spihost::sizes::PackedBytes(uint64_t{1} << 32, 1));
}

}  // namespace

// The info block of an uncompressed bitmap: header size, sides, bits, compression, colour table
// entries in use, and the masks a header of that size holds.
Bytes PlainInfo(uint32_t header, int32_t width, int32_t height, uint32_t bits, uint32_t compression,
                uint32_t colours, std::vector<uint32_t> masks = {}) {
  const size_t table = bits <= 8 ? 4 * size_t{colours == 0 ? 1u << bits : colours} : 0;
  Bytes info(header + table, 0);
  little_endian::Store(header, 4, &info[0]);
  little_endian::Store(static_cast<uint32_t>(width), 4, &info[4]);
  little_endian::Store(static_cast<uint32_t>(height), 4, &info[8]);
  little_endian::Store(1, 2, &info[12]);
  little_endian::Store(bits, 2, &info[14]);
  little_endian::Store(compression, 4, &info[16]);
  little_endian::Store(colours, 4, &info[32]);
  for (size_t i = 0; i < masks.size(); ++i) {
    little_endian::Store(masks[i], 4, &info[40 + 4 * i]);
  }
  for (size_t entry = 0; entry < table / 4; ++entry) {
    info[header + 4 * entry + 2] = static_cast<uint8_t>(10 + entry);  // red
  }
  return info;
}

// Run-length streams at the edges of their block: one exactly as long as the block, ending in
// the two bytes of its end; codes after the end, which are not read; 4-bit absolute runs whose
// indices fill an even number of bytes, which take no padding.
TEST(HandedOverPicture, ReadsRunLengthStreamsToTheirEdges) {
  const struct {
    const char* what;
    uint32_t bits;
    Bytes stream;
    Bytes top_first;  // 4 x 2
  } cases[] = {
      {"8 bits, the end as the block's last two bytes",
       8,
       {4, 7, 0, 0, 2, 9, 0, 1},
       {9, 9, 0, 0, 7, 7, 7, 7}},
      {"8 bits, codes after the end", 8, {4, 7, 0, 1, 4, 9, 4, 9}, {0, 0, 0, 0, 7, 7, 7, 7}},
      {"4 bits, an absolute run of 4: two bytes, no padding",
       4,
       {0, 4, 0x12, 0x34, 0, 0, 2, 0x55, 0, 1},
       {5, 5, 0, 0, 1, 2, 3, 4}},
      {"4 bits, an absolute run of 3: two bytes, no padding",
       4,
       {0, 3, 0x12, 0x30, 1, 0x77, 0, 1},
       {0, 0, 0, 0, 1, 2, 3, 7}},
  };
  for (const auto& c : cases) {
    const spihost::HandedOverPicture handed =
        Handed(RunLengthInfo(4, 2, c.bits, c.stream.size()), c.stream);
    ASSERT_EQ(handed.problem(), "") << c.what;
    EXPECT_EQ(handed.Decode().rows, c.top_first) << c.what;
  }
}

// Alpha as plug-ins set it: a 1-bit alpha mask (ARGB1555), and a plain 32-bit bitmap whose only
// alpha is in the first pixel of its top row; a colour table shorter than the largest index,
// whose indices past it are black.
TEST(HandedOverPicture, KeepsAlphaAndColoursWhereverTheyAre) {
  const Bytes argb1555 = {0x00, 0xFC, 0x1F, 0x00};  // opaque red, transparent blue
  const spihost::Picture masked =
      Handed(PlainInfo(56, 2, 1, 16, 3, 0, {0x7C00, 0x03E0, 0x001F, 0x8000}), argb1555).Decode();
  EXPECT_EQ(masked.samples, spihost::Samples::kRgba);
  EXPECT_EQ(masked.rows, (Bytes{255, 0, 0, 255, 0, 0, 255, 0}));

  const Bytes bottom_up = {1, 2, 3, 0,    4,  5,  6,  0,   // bottom row
                           7, 8, 9, 0x80, 10, 11, 12, 0};  // top row: alpha in its first pixel
  const spihost::Picture plain = Handed(PlainInfo(40, 2, 2, 32, 0, 0), bottom_up).Decode();
  EXPECT_EQ(plain.samples, spihost::Samples::kRgba);
  EXPECT_EQ(plain.rows, (Bytes{9, 8, 7, 0x80, 12, 11, 10, 0, 3, 2, 1, 0, 6, 5, 4, 0}));

  const Bytes indices = {0, 1, 5, 0};  // one row of 3, padded to 4 bytes
  const spihost::Picture indexed = Handed(PlainInfo(40, 3, 1, 8, 0, 2), indices).Decode();
  EXPECT_EQ(indexed.samples, spihost::Samples::kIndexed);
  EXPECT_EQ(indexed.rows, (Bytes{0, 1, 5}));
  EXPECT_EQ(indexed.palette, (Bytes{10, 0, 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}
