/*
 * Checks the two blocks a module handed over before they are read as a bottom-up 24-bit bitmap,
 * turns a checked picture into a BMP file, and writes files so they appear whole or not at all.
 * HandedOverPicture keeps the blocks and, when they pass, a PictureView into them. EncodeBmp and
 * PixelBytes rely on that view's sizes having been checked against the pixel block.
 */
#include "host/picture_files.h"

#include <fstream>
#include <system_error>
#include <utility>

#include "loader/dib.h"
#include "loader/little_endian.h"

#if defined(_WIN32)
#include <process.h>
// The temporary file names below use the process id on both platforms.
#define getpid _getpid
#else
#include <unistd.h>
#endif

namespace spihost {
namespace {

using dib::kInfoHeaderSize;
constexpr size_t kFileHeaderSize = 14;

// Only valid for a view whose stride times height was checked not to overflow, as the constructor
// does.
size_t PixelBytes(const PictureView& picture) {
  return picture.row_stride * static_cast<size_t>(picture.height);
}

}  // namespace

std::string InfoBlockProblem(const host_services::HandedOverBlocks& blocks) {
  if (blocks.info_size() >= kInfoHeaderSize) {
    return "";
  }
  return "the module handed over an info block of " + std::to_string(blocks.info_size()) +
         " bytes, too short for a bitmap header";
}

// problem_ reads blocks_, never the moved-from argument; this depends on blocks_ being declared
// before problem_.
HandedOverPicture::HandedOverPicture(host_services::HandedOverBlocks blocks)
    : blocks_(std::move(blocks)), problem_(InfoBlockProblem(blocks_)) {
  if (!problem_.empty()) {
    return;
  }
  const uint8_t* header = blocks_.info();
  const int32_t width = little_endian::LoadSigned32(header + 4);
  const int32_t height = little_endian::LoadSigned32(header + 8);
  const uint32_t bits = little_endian::Load(header + 14, 2);
  // The header size must be exactly 40; a negative height (top-down) is refused too.
  if (little_endian::Load(header, 4) != kInfoHeaderSize || bits != 24 || width < 0 || height < 0) {
    problem_ = "the module handed over a bitmap that is not bottom-up 24-bit";
    return;
  }
  const uint64_t row_stride = dib::RowStride(width);
  uint64_t needed = 0;
  // The product is checked in 64 bits, so a huge width or height cannot wrap around and pass the
  // size test.
  const bool overflows = __builtin_mul_overflow(row_stride, static_cast<uint64_t>(height), &needed);
  if (overflows || needed > blocks_.pixel_size()) {
    problem_ = "the module handed over " + std::to_string(blocks_.pixel_size()) +
               " bytes of pixels where its header needs " +
               (overflows ? "more than 2^64" : std::to_string(needed));
    return;
  }
  // Reached only with no problem; otherwise view_ stays zero.
  view_ = {header, blocks_.pixels(), width, height, static_cast<size_t>(row_stride)};
}

std::vector<uint8_t> EncodeBmp(const PictureView& picture, std::string& error) {
  // Example: 5 x 2 pixels with a row_stride of 16 gives 14 + 40 + 32 = 86 bytes.
  const size_t file_size = kFileHeaderSize + kInfoHeaderSize + PixelBytes(picture);
  if (file_size > UINT32_MAX) {
    error = "the picture is too large for a BMP file";
    return {};
  }
  std::vector<uint8_t> file(kFileHeaderSize, 0);
  file[0] = 'B';
  file[1] = 'M';
  little_endian::Store(static_cast<uint32_t>(file_size), 4, file.data() + 2);
  little_endian::Store(kFileHeaderSize + kInfoHeaderSize, 4, file.data() + 10);  // pixels start
  file.reserve(file_size);
  file.insert(file.end(), picture.info_header, picture.info_header + kInfoHeaderSize);
  // Each row's pixels as handed over, its padding as zeros: a module may leave those bytes as
  // they were, and the same picture must give the same file.
  const size_t row_bytes = 3 * static_cast<size_t>(picture.width);
  // A picture without width has no bytes of rows, however many rows it has.
  for (int32_t y = 0; picture.row_stride > 0 && y < picture.height; ++y) {
    const uint8_t* row = picture.pixels + static_cast<size_t>(y) * picture.row_stride;
    file.insert(file.end(), row, row + row_bytes);
    // With 15 pixel bytes per row and a stride of 16, one zero byte is added per row.
    file.insert(file.end(), picture.row_stride - row_bytes, 0);
  }
  return file;
}

bool WriteFileAtomically(const std::filesystem::path& path, const std::vector<uint8_t>& bytes,
                         std::string& error) {
  std::filesystem::path temporary = path;
  // The process id keeps two spihost processes writing the same output from sharing one temporary
  // file.
  temporary += ".partial-" + std::to_string(getpid());
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // Closing before the check makes a failed final flush count as a failure.
    out.close();
    if (!out) {
      std::error_code ignored;
      std::filesystem::remove(temporary, ignored);
      error = "cannot be written";
      return false;
    }
  }
  std::error_code rename_error;
  std::filesystem::rename(temporary, path, rename_error);
  // A failed rename leaves path as it was and removes the temporary file.
  if (rename_error) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    error = "cannot be replaced: " + rename_error.message();
    return false;
  }
  return true;
}

}  // namespace spihost
