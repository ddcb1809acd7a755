// The PAC decoder of the browser package: the format's rules compiled to WebAssembly. It imports
// nothing but its memory, which the JavaScript side makes for each picture at the size it needs.
// The picture is decoded in place: the file's bytes lie within the picture's own bytes, far
// enough in that each stored row has been read before the picture's rows reach it, so a picture
// costs the memory of its RGBA pixels and a few rows, not those and the file.
#include <cstdint>
#include <optional>

#include "format/pac_format.h"

namespace {

// What the first bytes of a file say of it. The JavaScript side words each refusal.
enum Verdict : int32_t {
  kPicture = 0,
  kNotPac = 1,               // no "BM" at the signature's offset
  kCutBeforeDimensions = 2,  // the file ends before both dimensions, whatever it is
  kCannotBeShown = 3,        // dimensions no picture can have, or none at all
};

struct Description {
  Verdict verdict;
  pac::PacDimensions dimensions;
  pac::PixelAreaLayout layout;
};

Description Describe(const uint8_t* file, size_t size) {
  if (size < pac::kDimensionsEnd) {
    return {kCutBeforeDimensions, {}, {}};
  }
  if (!pac::IsPacSignature(file, size)) {
    return {kNotPac, {}, {}};
  }
  const pac::PacDimensions dimensions = pac::ReadPacDimensions(file);
  const std::optional<pac::PixelAreaLayout> layout = pac::ComputePixelAreaLayout(dimensions);
  if (!layout || dimensions.width == 0 || dimensions.height == 0) {
    return {kCannotBeShown, dimensions, {}};
  }
  return {kPicture, dimensions, *layout};
}

// Bytes of the decoded picture: 4 a pixel. Below 2^32, as 3 a pixel are below 2^31.
uint32_t PictureSize(const Description& picture) {
  return 4 * static_cast<uint32_t>(picture.dimensions.width) *
         static_cast<uint32_t>(picture.dimensions.height);
}

// Where the file's bytes go, from the picture's start: decoded row y, which ends at
// 4 × width × (y + 1), must end before stored row y, which starts at the offset plus
// kPixelAreaOffset plus y × row stride. A decoded row is never shorter than a stored one, so the
// last row asks most.
uint32_t FileOffset(const Description& picture) {
  const int64_t width = picture.dimensions.width, height = picture.dimensions.height;
  const int64_t growth = 4 * width - picture.layout.row_stride;  // never negative
  const int64_t offset =
      4 * width + (height - 1) * growth - static_cast<int64_t>(pac::kPixelAreaOffset);
  return static_cast<uint32_t>(offset > 0 ? offset : 0);
}

}  // namespace

extern "C" {

// How many of a file's first bytes describe it: describe never reads more.
__attribute__((export_name("header_size"))) uint32_t HeaderSize() {
  return pac::kPixelAreaOffset;
}

// Whether these first bytes of a file (up to header_size of them) are those of a PAC picture.
__attribute__((export_name("is_pac"))) int32_t IsPac(const uint8_t* head, uint32_t size) {
  return pac::IsPacSignature(head, size);
}

// Judges a file by its first bytes (up to header_size of them, the whole file where it is
// shorter) and, for a picture, writes to out: its width and height, the bytes of its decoded
// picture, how many of the file's bytes it uses and where they go for decode, from the picture's
// start. For a refused file, only the width and height that were read. Returns the verdict.
__attribute__((export_name("describe"))) int32_t DescribeFile(const uint8_t* head, uint32_t size,
                                                              uint32_t* out) {
  const Description description = Describe(head, size);
  out[0] = static_cast<uint32_t>(description.dimensions.width);
  out[1] = static_cast<uint32_t>(description.dimensions.height);
  if (description.verdict == kPicture) {
    out[2] = PictureSize(description);
    out[3] = pac::kPixelAreaOffset + static_cast<uint32_t>(description.layout.size);
    out[4] = FileOffset(description);
  }
  return description.verdict;
}

// Decodes the file's first size bytes, which lie where describe said from picture on (or apart
// from the picture altogether), to width × height opaque pixels at picture, rows top first. Rows
// and pixels the file lacks, as a file cut short does, are black. Returns the verdict; nothing is
// written for a refused file.
__attribute__((export_name("decode"))) int32_t Decode(const uint8_t* file, uint32_t size,
                                                      uint8_t* picture) {
  const Description description = Describe(file, size);
  if (description.verdict != kPicture) {
    return description.verdict;
  }
  const int32_t width = description.dimensions.width;
  const auto stride = static_cast<size_t>(description.layout.row_stride);
  const uint8_t* const area = file + pac::kPixelAreaOffset;
  const size_t stored = size > pac::kPixelAreaOffset ? size - pac::kPixelAreaOffset : 0;
  for (int32_t y = 0; y < description.dimensions.height; ++y, picture += 4 * width) {
    const size_t start = static_cast<size_t>(y) * stride;
    const size_t available = start < stored ? stored - start : 0;
    pac::CopyRowAsRgba(area + (available > 0 ? start : 0), available, width, picture);
  }
  return kPicture;
}

}  // extern "C"
