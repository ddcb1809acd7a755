// The pictures spihost receives from a module, and the files it writes of them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/pictures/handed_over_picture.h"

namespace spihost {

// A BMP file of the bitmap as it was handed over: file header, info block with its masks and
// colour table, pixels. Row padding is written as zeros, whatever the module left there.
std::vector<uint8_t> EncodeBmp(const HandedOverPicture& picture, std::string& error);

// zlib's compression levels for PNG files: 0 stores, 9 compresses hardest. The default gives
// files about a third smaller than a fast general-purpose encoder, in less time.
inline constexpr int kLowestPngLevel = 0;
inline constexpr int kHighestPngLevel = 9;
inline constexpr int kDefaultPngLevel = 2;

// A PNG file of the picture, compressed at level: indexed with its palette, RGB, or RGBA, as the
// picture's samples are. Empty on failure, with error set.
std::vector<uint8_t> EncodePng(const Picture& picture, int level, std::string& error);

}  // namespace spihost
