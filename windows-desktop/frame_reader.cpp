/*
 * Reads a PAC frame in two steps, and ReadHeader must come first. It reads the first
 * kDimensionsEnd bytes, checks the signature, the length and the dimensions, and keeps the size
 * and the row layout. CopyPixels then fetches each row of a rectangle straight from the stored
 * rows at kPixelAreaOffset plus row_stride times y plus 3 times x into the caller's buffer.
 * Whatever the file lacks is cleared to zero.
 */
#include "windows-desktop/frame_reader.h"

namespace windows_desktop {
namespace {

// Sets size bytes to zero: the black of a row the file lacks.
void Clear(uint8_t* bytes, size_t size) {
  for (size_t at = 0; at < size; ++at) {
    bytes[at] = 0;
  }
}

}  // namespace

FrameResult FrameReader::ReadHeader() {
  uint8_t header[pac::kDimensionsEnd];
  // A read can return fewer bytes than asked for; got counts the bytes that are really in header.
  const std::optional<size_t> got = source_.ReadAt(0, header, sizeof header);
  if (!got) {
    return FrameResult::kReadFailed;
  }
  // The signature is checked first, so a short file without it is reported as not PAC; only a
  // signed file cut short gives kCutBeforeDimensions.
  if (!pac::IsPacSignature(header, *got)) {
    return FrameResult::kNotPac;
  }
  if (*got < pac::kDimensionsEnd) {
    return FrameResult::kCutBeforeDimensions;
  }
  const pac::PacDimensions size = pac::ReadPacDimensions(header);
  const std::optional<pac::PixelAreaLayout> layout = pac::ComputePixelAreaLayout(size);
  if (!layout || size.width == 0 || size.height == 0) {
    return FrameResult::kUnshowableSize;
  }
  // The size and layout are kept only on success; until then they stay zero.
  size_ = size;
  layout_ = *layout;
  return FrameResult::kOk;
}

FrameResult FrameReader::CopyPixels(const PixelRect* rect, uint32_t stride, uint32_t buffer_size,
                                    uint8_t* buffer) {
  const PixelRect area = rect != nullptr ? *rect : PixelRect{0, 0, size_.width, size_.height};
  // Each side within the frame, in 64 bits, so that no sum wraps.
  if (area.x < 0 || area.y < 0 || area.width < 0 || area.height < 0 ||
      int64_t{area.x} + area.width > size_.width || int64_t{area.y} + area.height > size_.height) {
    return FrameResult::kOutOfBounds;
  }
  const uint64_t row_bytes = 3 * uint64_t{static_cast<uint32_t>(area.width)};
  // An empty rectangle returns before the stride and buffer checks, and nothing is written.
  if (area.width == 0 || area.height == 0) {
    return FrameResult::kOk;
  }
  if (stride < row_bytes) {
    return FrameResult::kStrideTooSmall;
  }
  // The last row needs only its own bytes, not a full stride. For example, with width 10, height 3
  // and stride 32, 32 × 2 + 30 = 94 bytes are enough.
  if (uint64_t{stride} * static_cast<uint32_t>(area.height - 1) + row_bytes > buffer_size) {
    return FrameResult::kBufferTooSmall;
  }
  bool ended = false;  // the file ended within an earlier row: the rest is black
  for (int32_t y = 0; y < area.height; ++y) {
    uint8_t* row = buffer + uint64_t{stride} * static_cast<uint32_t>(y);
    size_t got = 0;
    if (!ended) {
      // This is the file offset of pixel (area.x, area.y + y), computed in 64 bits.
      const uint64_t offset =
          pac::kPixelAreaOffset +
          uint64_t{static_cast<uint32_t>(layout_.row_stride)} * static_cast<uint32_t>(area.y + y) +
          3 * uint64_t{static_cast<uint32_t>(area.x)};
      const std::optional<size_t> read = source_.ReadAt(offset, row, row_bytes);
      if (!read) {
        return FrameResult::kReadFailed;
      }
      got = *read;
      // A short read means the file ends here: the rest of this row and every later row are
      // cleared, without further reads.
      ended = got < row_bytes;
    }
    // After a full read, got equals row_bytes and nothing is cleared.
    Clear(row + got, row_bytes - got);
  }
  return FrameResult::kOk;
}

}  // namespace windows_desktop
