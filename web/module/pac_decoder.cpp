// The PAC decoder of the browser package: the format's rules compiled to WebAssembly. It imports
// nothing but its memory, which the JavaScript side makes for each picture at the size it needs.
// The picture is decoded in place: the file's bytes lie within the picture's own bytes, far
// enough in that each stored row has been read before the picture's rows reach it, so a picture
// costs the memory of its RGBA pixels and one stored row, not those and the file.
#include "web/module/pac_decoder.h"

#include <cstddef>
#include <optional>

#include "format/pac_format.h"

namespace {

struct Description {
  LumivarPacVerdict verdict;
  pac::PacDimensions dimensions;
  pac::PixelAreaLayout layout;
};

Description Describe(const uint8_t* file, size_t size) {
  if (size < pac::kDimensionsEnd) {
    return {kLumivarPacCutBeforeDimensions, {}, {}};
  }
  if (!pac::IsPacSignature(file, size)) {
    return {kLumivarPacNotPac, {}, {}};
  }
  const pac::PacDimensions dimensions = pac::ReadPacDimensions(file);
  const std::optional<pac::PixelAreaLayout> layout = pac::ComputePixelAreaLayout(dimensions);
  if (!layout || dimensions.width == 0 || dimensions.height == 0) {
    return {kLumivarPacCannotBeShown, dimensions, {}};
  }
  return {kLumivarPacPicture, dimensions, *layout};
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

uint32_t LumivarPacHeaderSize() {
  return pac::kPixelAreaOffset;
}

int32_t LumivarPacIsPac(const uint8_t* head, uint32_t size) {
  return pac::IsPacSignature(head, size);
}

int32_t LumivarPacDescribe(const uint8_t* head, uint32_t size, uint32_t* out) {
  const Description description = Describe(head, size);
  out[kLumivarPacWidth] = static_cast<uint32_t>(description.dimensions.width);
  out[kLumivarPacHeight] = static_cast<uint32_t>(description.dimensions.height);
  if (description.verdict == kLumivarPacPicture) {
    out[kLumivarPacPictureSize] = PictureSize(description);
    out[kLumivarPacFileSize] =
        pac::kPixelAreaOffset + static_cast<uint32_t>(description.layout.size);
    out[kLumivarPacFileOffset] = FileOffset(description);
  }
  return description.verdict;
}

int32_t LumivarPacDecode(const uint8_t* file, uint32_t size, uint8_t* picture) {
  const Description description = Describe(file, size);
  if (description.verdict != kLumivarPacPicture) {
    return description.verdict;
  }
  const int32_t width = description.dimensions.width;
  const size_t row = 4 * static_cast<size_t>(width);
  const auto stride = static_cast<size_t>(description.layout.row_stride);
  const uint8_t* const area = file + pac::kPixelAreaOffset;
  const size_t stored = size > pac::kPixelAreaOffset ? size - pac::kPixelAreaOffset : 0;
  for (int32_t y = 0; y < description.dimensions.height; ++y, picture += row) {
    const size_t start = static_cast<size_t>(y) * stride;
    const size_t available = start < stored ? stored - start : 0;
    pac::CopyRowAsRgba(area + (available > 0 ? start : 0), available, width, picture);
  }
  return kLumivarPacPicture;
}
