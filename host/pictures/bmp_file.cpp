#include "host/pictures/picture_files.h"

#include "loader/little_endian.h"

namespace spihost {
namespace {

constexpr size_t kFileHeaderSize = 14;

}  // namespace

std::vector<uint8_t> EncodeBmp(const HandedOverPicture& picture, std::string& error) {
  const BitmapLayout& layout = picture.layout();
  const uint64_t pixels_at = kFileHeaderSize + uint64_t{layout.info_bytes};
  const uint64_t file_size = pixels_at + layout.pixel_bytes;
  if (file_size > UINT32_MAX) {
    error = "the picture is too large for a BMP file";
    return {};
  }
  std::vector<uint8_t> file(kFileHeaderSize, 0);
  file[0] = 'B';
  file[1] = 'M';
  little_endian::Store(static_cast<uint32_t>(file_size), 4, file.data() + 2);
  little_endian::Store(static_cast<uint32_t>(pixels_at), 4, file.data() + 10);
  file.reserve(static_cast<size_t>(file_size));
  file.insert(file.end(), picture.info(), picture.info() + layout.info_bytes);
  if (layout.row_stride == 0) {  // run-length encoded, or rows without width
    file.insert(file.end(), picture.pixels(), picture.pixels() + layout.pixel_bytes);
    return file;
  }
  // Each row's pixels as handed over, the bits after its last pixel and its padding as zeros:
  // a module may leave them as they were, and the same picture must give the same file.
  const uint64_t pixel_bits = uint64_t{static_cast<uint32_t>(layout.width)} * layout.bits;
  const auto whole_bytes = static_cast<size_t>(pixel_bits / 8);
  const auto spare_bits = static_cast<unsigned>(pixel_bits % 8);
  for (size_t at = 0; at < layout.pixel_bytes; at += layout.row_stride) {
    const uint8_t* row = picture.pixels() + at;
    file.insert(file.end(), row, row + whole_bytes);
    if (spare_bits > 0) {
      file.push_back(static_cast<uint8_t>(row[whole_bytes] & (0xFF00 >> spare_bits)));
    }
    file.resize(file.size() + layout.row_stride - whole_bytes - (spare_bits > 0), 0);
  }
  return file;
}

}  // namespace spihost
