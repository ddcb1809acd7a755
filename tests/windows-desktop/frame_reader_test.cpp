// The Windows decoder's reading through a stream, against the oracle: whole frames and
// rectangles of them, at padded strides, from whole files, files cut short and streams that fail
// a read; refused files and rectangles, strides or buffers that do not fit, with nothing written.
#include "windows-desktop/frame_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "testing/oracle.h"
#include "testing/pac_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;
using windows_desktop::ByteSource;
using windows_desktop::FrameReader;
using windows_desktop::FrameResult;
using windows_desktop::PixelRect;

// A file's bytes as a stream, which fails every read that reaches fail_from, if set.
class MemorySource final : public ByteSource {
 public:
  // bytes is held by reference: the vector must outlive the source.
  explicit MemorySource(const Bytes& bytes, std::optional<uint64_t> fail_from = std::nullopt)
      : bytes_(bytes), fail_from_(fail_from) {}

  std::optional<size_t> ReadAt(uint64_t offset, uint8_t* buffer, size_t size) override {
    // A read fails when its end passes fail_from, even if it starts before it: with fail_from 100,
    // a 20-byte read at 90 fails, one at 80 succeeds.
    if (fail_from_ && offset + size > *fail_from_) {
      return std::nullopt;
    }
    // Past the end a read is short or empty rather than failed, so a cut file looks short, not
    // broken.
    const size_t count = offset < bytes_.size() ? std::min(size, bytes_.size() - offset) : 0;
    // The min keeps the iterator in range when offset is past the end; count is then 0.
    std::copy_n(bytes_.begin() + static_cast<ptrdiff_t>(std::min<uint64_t>(offset, bytes_.size())),
                count, buffer);
    return count;
  }

 private:
  const Bytes& bytes_;
  std::optional<uint64_t> fail_from_;
};

// The picture as WIC programs receive it from the oracle: rows top first, blue, green, red.
Bytes ExpectedBgr(const Bytes& file) {
  // Dereferenced unchecked: only for files the oracle shows.
  Bytes bgr = *oracle::ExpectedRgb(file);
  for (size_t at = 0; at < bgr.size(); at += 3) {
    // Swaps red and blue in each triple.
    std::swap(bgr[at], bgr[at + 2]);
  }
  return bgr;
}

// The pixels of rect in an image of this width, rows packed.
Bytes Cut(const Bytes& bgr, int32_t width, const PixelRect& rect) {
  Bytes part;
  for (int32_t y = rect.y; y < rect.y + rect.height; ++y) {
    // The rect's first byte in row y is 3 * (y * width + x): width 5, x 1, y 2 gives byte 33.
    const auto start = bgr.begin() + 3 * (static_cast<ptrdiff_t>(y) * width + rect.x);
    part.insert(part.end(), start, start + 3 * rect.width);
  }
  return part;
}

// Copies rect at a stride padded by pad bytes; the rows read back packed.
std::optional<Bytes> Copy(FrameReader& reader, const PixelRect& rect, uint32_t pad) {
  const uint32_t row = 3 * static_cast<uint32_t>(rect.width);
  const uint32_t stride = row + pad;
  // Exactly stride × height bytes, the last row's padding included; 0xEE marks bytes never
  // written.
  Bytes buffer(static_cast<size_t>(stride) * static_cast<uint32_t>(rect.height), 0xEE);
  // Any result but kOk gives nullopt, which never equals Cut's bytes.
  if (reader.CopyPixels(&rect, stride, static_cast<uint32_t>(buffer.size()), buffer.data()) !=
      FrameResult::kOk) {
    return std::nullopt;
  }
  Bytes packed;
  // Keeps the first row bytes of each stride, dropping the padding.
  for (int32_t y = 0; y < rect.height; ++y) {
    packed.insert(packed.end(), buffer.begin() + static_cast<ptrdiff_t>(stride) * y,
                  buffer.begin() + static_cast<ptrdiff_t>(stride) * y + row);
  }
  return packed;
}

TEST(FrameReader, GivesTheOraclesPixelsForAnyRectangleAndStride) {
  for (const Bytes& file : pac_writer::PicturesToShow()) {
    MemorySource source(file);
    FrameReader reader(source);
    ASSERT_EQ(reader.ReadHeader(), FrameResult::kOk);
    const int32_t w = reader.width(), h = reader.height();
    const Bytes expected = ExpectedBgr(file);
    // The whole frame, the top-left and bottom-right pixels, a block reaching the right and bottom
    // edges (w/3 + (w - w/3) = w, h/2 + (h+1)/2 = h) and a one-pixel column.
    const PixelRect rects[] = {{0, 0, w, h},
                               {0, 0, 1, 1},
                               {w - 1, h - 1, 1, 1},
                               {w / 3, h / 2, w - w / 3, (h + 1) / 2},
                               {w / 2, 0, 1, h}};
    for (const PixelRect& rect : rects) {
      // Pads of 1 and 7 give strides that are no multiple of 4.
      for (uint32_t pad : {0u, 1u, 7u}) {
        EXPECT_EQ(Copy(reader, rect, pad), Cut(expected, w, rect))
            << file.size() << " bytes, " << rect.x << "," << rect.y << " " << rect.width << " x "
            << rect.height << ", stride padded by " << pad;
      }
    }
    // No rectangle: the whole frame.
    Bytes whole(3 * static_cast<size_t>(w) * h);
    // A null rectangle asks for the whole frame, here rows packed at 3 * w.
    ASSERT_EQ(reader.CopyPixels(nullptr, 3 * w, static_cast<uint32_t>(whole.size()), whole.data()),
              FrameResult::kOk);
    EXPECT_EQ(whole, expected) << file.size() << " bytes, whole frame";
  }
}

TEST(FrameReader, RefusesWhatThePlugInRefuses) {
  const Bytes picture = pac_writer::EncodePatternedPac(4, 4);
  // The PNG signature, zero-padded to 100 bytes.
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  png.resize(100, 0);
  const struct {
    const char* what;
    Bytes file;
    FrameResult result;
  } cases[] = {
      {"another format's bytes", png, FrameResult::kNotPac},
      {"cut within the header", pac_writer::CutTo(picture, 33), FrameResult::kCutBeforeDimensions},
      {"no pixels", pac_writer::WithDimensions(picture, 0, 4), FrameResult::kUnshowableSize},
  };
  for (const auto& c : cases) {
    MemorySource source(c.file);
    EXPECT_EQ(FrameReader(source).ReadHeader(), c.result) << c.what;
  }
  // Every dimension pair in the oracle's table must be refused as unshowable.
  for (const oracle::HostileDimensions& hostile : oracle::kHostileDimensions) {
    const Bytes file = pac_writer::WithDimensions(picture, hostile.width, hostile.height);
    MemorySource source(file);
    EXPECT_EQ(FrameReader(source).ReadHeader(), FrameResult::kUnshowableSize) << hostile.what;
  }
}

TEST(FrameReader, WritesNothingWhereTheRectangleStrideOrBufferDoesNotFit) {
  const Bytes file = pac_writer::EncodePatternedPac(5, 4);
  MemorySource source(file);
  FrameReader reader(source);
  ASSERT_EQ(reader.ReadHeader(), FrameResult::kOk);
  // kMost + kMost wraps in int32_t; the bounds check must not.
  constexpr int32_t kMost = std::numeric_limits<int32_t>::max();
  const struct {
    const char* what;
    PixelRect rect;
    uint32_t stride;
    uint32_t size;
    FrameResult result;
  } cases[] = {
      {"a negative x", {-1, 0, 2, 2}, 6, 12, FrameResult::kOutOfBounds},
      {"a negative height", {0, 0, 2, -1}, 6, 12, FrameResult::kOutOfBounds},
      {"past the right side", {4, 0, 2, 1}, 6, 6, FrameResult::kOutOfBounds},
      {"past the bottom", {0, 3, 1, 2}, 3, 6, FrameResult::kOutOfBounds},
      {"a sum that wraps in 32 bits", {kMost, 0, kMost, 1}, 6, 6, FrameResult::kOutOfBounds},
      {"a stride shorter than a row", {0, 0, 2, 2}, 5, 12, FrameResult::kStrideTooSmall},
      {"a buffer a byte short", {0, 0, 2, 2}, 8, 13, FrameResult::kBufferTooSmall},
      {"a stride whose rows pass 4 GiB",
       {0, 0, 1, 4},
       0x60000000,
       0xFFFFFFFF,
       FrameResult::kBufferTooSmall},
  };
  for (const auto& c : cases) {
    // A fresh 64-byte buffer per case; comparing it after shows nothing was written.
    Bytes buffer(64, 0xEE);
    EXPECT_EQ(reader.CopyPixels(&c.rect, c.stride, c.size, buffer.data()), c.result) << c.what;
    EXPECT_EQ(buffer, Bytes(64, 0xEE)) << c.what << ": written";
  }
  // The last row needs no padding after it: a buffer that just holds it is enough.
  Bytes buffer(8 + 6);
  const PixelRect two_rows = {0, 0, 2, 2};
  EXPECT_EQ(reader.CopyPixels(&two_rows, 8, static_cast<uint32_t>(buffer.size()), buffer.data()),
            FrameResult::kOk);
}

TEST(FrameReader, SaysSoWhenTheStreamFailsARead) {
  const Bytes file = pac_writer::EncodePatternedPac(6, 6);
  // Where the third row starts: the first two rows can be read, any read reaching beyond them
  // fails.
  const uint64_t third_row = oracle::kPixelAreaOffset + 2 * oracle::RowStride(6);
  // A fail_from of 0 fails every read of a byte or more, the header's first.
  MemorySource failing_header(file, 0);
  EXPECT_EQ(FrameReader(failing_header).ReadHeader(), FrameResult::kReadFailed);
  MemorySource failing_rows(file, third_row);
  FrameReader reader(failing_rows);
  ASSERT_EQ(reader.ReadHeader(), FrameResult::kOk);
  Bytes buffer(3 * 6 * 6);
  EXPECT_EQ(reader.CopyPixels(nullptr, 18, static_cast<uint32_t>(buffer.size()), buffer.data()),
            FrameResult::kReadFailed);
  const PixelRect first_rows = {0, 0, 6, 2};
  // Two rows end at third_row, and a read ending exactly at fail_from does not pass it, so this
  // succeeds.
  EXPECT_EQ(reader.CopyPixels(&first_rows, 18, 36, buffer.data()), FrameResult::kOk);
}

}  // namespace
