// The reading behind the Windows Imaging Component decoder: a PAC picture's frame read through a
// stream of bytes, as WIC programs ask for it (the size, then any rectangle of its pixels into a
// buffer of theirs, rows top first, each pixel blue, green, red, as the file stores them).
// Platform-free: the codec reads through an IStream, the tests and the fuzz target through bytes
// in memory. It reads only the bytes a rectangle needs, allocates nothing, and checks every
// bound before it writes: a stream that fails a read gives an error, never a crash, and a file
// cut short completes with black, as the plug-in loads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "format/pac_format.h"

namespace windows_desktop {

// Where a frame's bytes come from.
class ByteSource {
 public:
  // Reads up to size bytes at offset into buffer: the count read, fewer only where the data
  // ends; none where the read failed.
  virtual std::optional<size_t> ReadAt(uint64_t offset, uint8_t* buffer, size_t size) = 0;

 protected:
  ~ByteSource() = default;
};

enum class FrameResult {
  kOk,
  kNotPac,               // no "BM" at byte 8
  kCutBeforeDimensions,  // the file ends before its width and height
  kUnshowableSize,       // a size the plug-in refuses: negative, empty, or beyond 2^31 - 1 bytes
  kReadFailed,           // the stream failed a read
  kOutOfBounds,          // a rectangle not within the frame
  kStrideTooSmall,       // a stride shorter than the rectangle's row
  kBufferTooSmall,       // a buffer shorter than the rectangle at that stride
};

// A rectangle of the frame, in pixels, as WICRect holds one.
struct PixelRect {
  int32_t x;
  int32_t y;
  int32_t width;
  int32_t height;
};

class FrameReader {
 public:
  explicit FrameReader(ByteSource& source) : source_(source) {}

  // Reads the header: the picture's size, checked as the plug-in checks it. Called once, first.
  FrameResult ReadHeader();

  int32_t width() const { return size_.width; }
  int32_t height() const { return size_.height; }

  // Writes the pixels of rect (the whole frame where null) into buffer, a row every stride
  // bytes, 3 bytes a pixel. Nothing is written unless the rectangle, the stride and the buffer's
  // size all fit.
  FrameResult CopyPixels(const PixelRect* rect, uint32_t stride, uint32_t buffer_size,
                         uint8_t* buffer);

 private:
  ByteSource& source_;
  pac::PacDimensions size_{};
  pac::PixelAreaLayout layout_{};
};

}  // namespace windows_desktop
