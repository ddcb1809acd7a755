// The browser package's decoder (web/module), natively: any file is described and, where it is a
// picture, decoded in place as the JavaScript side places it, in a buffer of exactly the size
// describe asks for. It never reads or writes out of bounds, tells a PAC file as the plug-in
// does, refuses exactly what the desktop readers refuse (the oracle's refusals, other formats and
// pictures without pixels), and gives the oracle's pixels, opaque, with the rows the file lacks
// black: in place and with the file apart alike.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "testing/oracle.h"
#include "web/module/pac_decoder.h"

namespace {

// Pictures past this are described, not decoded: a header may claim gigabytes.
constexpr uint32_t kMaxDecodedBytes = 1 << 18;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> file(data, data + size);
  const std::vector<uint8_t> head(data, data + std::min<size_t>(size, LumivarPacHeaderSize()));
  uint32_t description[kLumivarPacDescriptionSize] = {};
  const int32_t verdict = LumivarPacDescribe(head.data(), head.size(), description);
  FUZZ_CHECK(LumivarPacIsPac(head.data(), head.size()) ==
             oracle::ExpectedServed(head.data(), head.size()));
  const std::optional<oracle::PixelAreaLayout> layout = oracle::LoadableLayout(data, size);
  const bool shown = oracle::ExpectedServed(data, size) && layout && layout->dimensions.width > 0 &&
                     layout->dimensions.height > 0;
  FUZZ_CHECK((verdict == kLumivarPacPicture) == shown);
  if (!shown) {
    return 0;
  }
  const uint64_t pixels = uint64_t{static_cast<uint32_t>(layout->dimensions.width)} *
                          static_cast<uint32_t>(layout->dimensions.height);
  const uint32_t picture_size = description[kLumivarPacPictureSize];
  const size_t used = std::min<size_t>(size, description[kLumivarPacFileSize]);
  const uint32_t offset = description[kLumivarPacFileOffset];
  FUZZ_CHECK(description[kLumivarPacWidth] == static_cast<uint32_t>(layout->dimensions.width));
  FUZZ_CHECK(description[kLumivarPacHeight] == static_cast<uint32_t>(layout->dimensions.height));
  FUZZ_CHECK(picture_size == 4 * pixels);
  const size_t needed = std::max<size_t>(picture_size, offset + used);
  if (needed > kMaxDecodedBytes) {
    return 0;
  }
  const std::vector<uint8_t> expected = oracle::RgbToRgba(*oracle::ExpectedRgb(file));

  std::vector<uint8_t> in_place(needed);
  std::copy_n(data, used, in_place.begin() + offset);
  FUZZ_CHECK(LumivarPacDecode(in_place.data() + offset, used, in_place.data()) ==
             kLumivarPacPicture);
  FUZZ_CHECK(std::equal(expected.begin(), expected.end(), in_place.begin()));

  std::vector<uint8_t> apart(picture_size);
  FUZZ_CHECK(LumivarPacDecode(file.data(), used, apart.data()) == kLumivarPacPicture);
  FUZZ_CHECK(apart == expected);
  return 0;
}
