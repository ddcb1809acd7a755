// The pictures spihost receives from a module, and the files it writes of them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "loader/host_services.h"

namespace spihost {

// A bottom-up 24-bit bitmap as a module hands it over: its 40-byte info header and its rows.
struct PictureView {
  const uint8_t* info_header;
  const uint8_t* pixels;  // bottom row first, rows of row_stride bytes
  int32_t width;
  int32_t height;
  size_t row_stride;
};

// Why the info block handed over cannot hold a bitmap header; empty when it can.
std::string InfoBlockProblem(const host_services::HandedOverBlocks& blocks);

// The two blocks of a successful GetPicture, read as a picture within the bytes they hold.
class HandedOverPicture {
 public:
  explicit HandedOverPicture(host_services::HandedOverBlocks blocks);

  // Why the blocks cannot be read as a bottom-up 24-bit picture; empty when they can.
  const std::string& problem() const { return problem_; }
  const PictureView& view() const { return view_; }

 private:
  host_services::HandedOverBlocks blocks_;
  std::string problem_;
  PictureView view_{};
};

// A standard bottom-up 24-bit BMP file: file header, the module's info header, the rows.
std::vector<uint8_t> EncodeBmp(const PictureView& picture, std::string& error);

// zlib's compression levels for PNG files: 0 stores, 9 compresses hardest. The default gives
// files about a third smaller than a fast general-purpose encoder, in less time.
inline constexpr int kLowestPngLevel = 0;
inline constexpr int kHighestPngLevel = 9;
inline constexpr int kDefaultPngLevel = 2;

// A PNG file of 8-bit RGB pixels, top row first, compressed at level. Empty on failure, with
// error set.
std::vector<uint8_t> EncodePng(const PictureView& picture, int level, std::string& error);

// A path from a UTF-8 name, whatever the platform's own spelling of paths.
inline std::filesystem::path PathOf(const std::string& utf8) {
  return std::filesystem::u8path(utf8);
}

// Writes bytes to a temporary file beside path and renames it over path, so that path is
// replaced by a complete file or not at all.
bool WriteFileAtomically(const std::filesystem::path& path, const std::vector<uint8_t>& bytes,
                         std::string& error);

}  // namespace spihost
