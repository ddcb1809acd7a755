// PNG files written with zlib, the same encoder on every platform. Indexed pictures are packed
// to the fewest bits their palette needs and left unfiltered, as filters seldom help indices;
// each row of RGB and RGBA pictures gets the filter that leaves the smallest sum of absolute
// differences (libpng's default heuristic). The rows are deflated at the level asked for.
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <vector>

#include "host/pictures/picture_files.h"
#include "host/pictures/sizes.h"

namespace spihost {
namespace {

constexpr uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr int kFilterCount = 5;  // none, sub, up, average, Paeth

// PNG's numbers are big-endian.
void AppendBigEndian32(uint32_t value, std::vector<uint8_t>& bytes) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    bytes.push_back(static_cast<uint8_t>(value >> shift));
  }
}

void AppendChunk(const char (&type)[5], const std::vector<uint8_t>& data,
                 std::vector<uint8_t>& file) {
  AppendBigEndian32(static_cast<uint32_t>(data.size()), file);
  const size_t crc_start = file.size();
  file.insert(file.end(), type, type + 4);
  file.insert(file.end(), data.begin(), data.end());
  uLong crc = crc32(0, Z_NULL, 0);
  for (size_t at = crc_start; at < file.size();) {  // crc32 takes at most 4 GiB a call
    const auto step = static_cast<uInt>(std::min<size_t>(file.size() - at, 1u << 30));
    crc = crc32(crc, file.data() + at, step);
    at += step;
  }
  AppendBigEndian32(static_cast<uint32_t>(crc), file);
}

// Feeds size bytes to the stream (none with Z_FINISH), appending what comes out; false on an
// error.
bool Deflate(z_stream& stream, const uint8_t* data, size_t size, int flush,
             std::vector<uint8_t>& compressed) {
  stream.next_in = const_cast<uint8_t*>(data);
  stream.avail_in = static_cast<uInt>(size);
  uint8_t out[1 << 16];
  int status = Z_OK;
  do {
    stream.next_out = out;
    stream.avail_out = sizeof out;
    status = deflate(&stream, flush);
    if (status == Z_STREAM_ERROR) {
      return false;
    }
    compressed.insert(compressed.end(), out, out + (sizeof out - stream.avail_out));
  } while (stream.avail_out == 0 || (flush == Z_FINISH && status != Z_STREAM_END));
  return true;
}

uint8_t Paeth(int left, int up, int up_left) {
  const int estimate = left + up - up_left;
  const int to_left = std::abs(estimate - left), to_up = std::abs(estimate - up),
            to_up_left = std::abs(estimate - up_left);
  return static_cast<uint8_t>(to_left <= to_up && to_left <= to_up_left ? left
                              : to_up <= to_up_left                     ? up
                                                                        : up_left);
}

// Writes row filtered by filter into out (after its filter-type byte), and returns the sum of
// the filtered bytes taken as signed, the measure the choice minimises.
uint64_t Filter(int filter, size_t pixel, const uint8_t* row, const uint8_t* previous, size_t size,
                uint8_t* out) {
  uint64_t sum = 0;
  for (size_t i = 0; i < size; ++i) {
    const int left = i >= pixel ? row[i - pixel] : 0;
    const int up = previous[i];
    const int up_left = i >= pixel ? previous[i - pixel] : 0;
    const int predicted = filter == 0   ? 0
                          : filter == 1 ? left
                          : filter == 2 ? up
                          : filter == 3 ? (left + up) / 2
                                        : Paeth(left, up, up_left);
    out[i] = static_cast<uint8_t>(row[i] - predicted);
    sum += static_cast<uint64_t>(std::abs(static_cast<int8_t>(out[i])));
  }
  return sum;
}

// The fewest bits per index that reach every palette entry.
int IndexBits(const Picture& picture) {
  const size_t entries = picture.palette.size() / 3;
  return entries <= 2 ? 1 : entries <= 4 ? 2 : entries <= 16 ? 4 : 8;
}

// Row y of the picture as PNG stores it, before filtering: the picture's own samples, or its
// indices packed to bits each into packed.
const uint8_t* RawRow(const Picture& picture, int32_t y, int bits, std::vector<uint8_t>& packed) {
  const uint8_t* samples = picture.Row(y);
  if (bits == 8) {
    return samples;
  }
  std::fill(packed.begin(), packed.end(), 0);
  for (size_t x = 0; x < static_cast<size_t>(picture.width); ++x) {
    const uint64_t bit = uint64_t{x} * static_cast<uint32_t>(bits);
    packed[bit / 8] |= static_cast<uint8_t>(samples[x] << (8 - bits - bit % 8));
  }
  return packed.data();
}

}  // namespace

std::vector<uint8_t> EncodePng(const Picture& picture, int level, std::string& error) {
  if (picture.width == 0 || picture.height == 0) {
    error = "a PNG file cannot hold an empty picture";
    return {};
  }
  const bool indexed = picture.samples == Samples::kIndexed;
  const int bits = indexed ? IndexBits(picture) : 8;
  const size_t pixel = indexed ? 1 : SamplesPerPixel(picture.samples);
  const std::optional<size_t> samples_per_row =
      sizes::Product(static_cast<uint32_t>(picture.width), pixel);
  const std::optional<size_t> row_bytes =
      samples_per_row ? sizes::PackedBytes(*samples_per_row, static_cast<uint32_t>(bits))
                      : std::nullopt;
  if (!row_bytes) {
    error = "its rows are too long for this build to write";
    return {};
  }
  const size_t row_size = *row_bytes;
  z_stream stream{};
  if (deflateInit2(&stream, level, Z_DEFLATED, 15, 8, Z_FILTERED) != Z_OK) {
    error = "the PNG encoder cannot start";
    return {};
  }
  std::vector<uint8_t> compressed;
  bool deflated = true;

  // Indexed rows are packed when their indices take fewer than 8 bits, and left unfiltered;
  // the other rows are filtered through two buffers, the best filter's and a candidate's.
  std::vector<uint8_t> packed(indexed && bits < 8 ? row_size : 0);
  std::vector<uint8_t> zeros(indexed ? 0 : row_size, 0), best(indexed ? 0 : row_size + 1),
      candidate(indexed ? 0 : row_size + 1);
  const uint8_t* previous = zeros.data();  // the row above the first
  for (int32_t y = 0; deflated && y < picture.height; ++y) {
    const uint8_t* row = RawRow(picture, y, bits, packed);
    if (indexed) {
      constexpr uint8_t kNoFilter = 0;
      deflated = Deflate(stream, &kNoFilter, 1, Z_NO_FLUSH, compressed) &&
                 Deflate(stream, row, row_size, Z_NO_FLUSH, compressed);
      continue;
    }
    uint64_t best_sum = UINT64_MAX;
    for (int filter = 0; filter < kFilterCount; ++filter) {
      const uint64_t sum = Filter(filter, pixel, row, previous, row_size, &candidate[1]);
      if (sum < best_sum) {
        best_sum = sum;
        candidate[0] = static_cast<uint8_t>(filter);
        best.swap(candidate);
      }
    }
    deflated = Deflate(stream, best.data(), best.size(), Z_NO_FLUSH, compressed);
    previous = row;
  }
  deflated = deflated && Deflate(stream, nullptr, 0, Z_FINISH, compressed);
  deflateEnd(&stream);
  if (!deflated) {
    error = "the PNG encoder failed";
    return {};
  }

  constexpr uint8_t kColourTypes[] = {3, 2, 6};  // indexed, RGB, RGBA
  std::vector<uint8_t> header;
  AppendBigEndian32(static_cast<uint32_t>(picture.width), header);
  AppendBigEndian32(static_cast<uint32_t>(picture.height), header);
  // Bits per sample, colour type, deflate, adaptive filtering, no interlacing.
  header.insert(header.end(), {static_cast<uint8_t>(bits),
                               kColourTypes[static_cast<int>(picture.samples)], 0, 0, 0});
  std::vector<uint8_t> file(std::begin(kSignature), std::end(kSignature));
  AppendChunk("IHDR", header, file);
  if (indexed) {
    AppendChunk("PLTE", picture.palette, file);
  }
  AppendChunk("IDAT", compressed, file);
  AppendChunk("IEND", {}, file);
  return file;
}

}  // namespace spihost
