// The gdk-pixbuf loader fed a file in chunks of every size, as a GdkPixbufLoader feeds it what a
// program reads: whether the bytes come a chunk at a time, one at a time or all at once, it gives
// the same picture or the same error, and the picture is the oracle's, at its size or reduced to
// the size asked, as a thumbnailer asks. Large pictures are declined through the size callback,
// as a program that wants the size alone declines them, or reduced to a few pixels, as a
// thumbnailer reduces them: a few bytes of input could otherwise ask for gigabytes on every run.
//
// Input: one byte choosing the chunk size (1 to 64, its low six bits) and what the size callback
// asks (bit 6: half the size; bit 7: a large picture reduced rather than declined), then the file.
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf-io.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "testing/oracle.h"

extern "C" void fill_vtable(GdkPixbufModule* module);

namespace {

constexpr int64_t kLoadedPixelLimit = int64_t{1} << 16;

// What a load gave: a picture's RGB rows top first, or an error, or a declined picture.
struct Loaded {
  uint8_t asks = 0;  // the input's first byte
  bool loaded = false;
  bool prepared = false;
  std::string error;
  std::vector<uint8_t> rgb;
  GdkPixbuf* pixbuf = nullptr;

  bool operator==(const Loaded& other) const {
    return loaded == other.loaded && prepared == other.prepared && error == other.error &&
           rgb == other.rgb;
  }
};

// Half the size where asked; a large picture declined or reduced to at most 8 x 8.
void AskSize(gint* width, gint* height, gpointer data) {
  const uint8_t asks = static_cast<Loaded*>(data)->asks;
  if (int64_t{*width} * *height > kLoadedPixelLimit) {
    const bool reduce = (asks & 0x80) != 0;
    *width = reduce ? std::min(*width, 8) : 0;
    *height = reduce ? std::min(*height, 8) : 0;
  } else if ((asks & 0x40) != 0) {
    *width = (*width + 1) / 2;
    *height = (*height + 1) / 2;
  }
}

void KeepPicture(GdkPixbuf* pixbuf, GdkPixbufAnimation*, gpointer data) {
  auto* loaded = static_cast<Loaded*>(data);
  FUZZ_CHECK(!loaded->prepared);
  loaded->prepared = true;
  loaded->pixbuf = static_cast<GdkPixbuf*>(g_object_ref(pixbuf));
}

void CheckUpdate(GdkPixbuf* pixbuf, int x, int y, int width, int height, gpointer data) {
  FUZZ_CHECK(static_cast<Loaded*>(data)->pixbuf == pixbuf);
  FUZZ_CHECK(x == 0 && y >= 0 && width == gdk_pixbuf_get_width(pixbuf) && height > 0 &&
             y + height <= gdk_pixbuf_get_height(pixbuf));
}

Loaded Feed(const uint8_t* file, size_t size, size_t chunk, uint8_t asks) {
  GdkPixbufModule module{};
  fill_vtable(&module);
  Loaded loaded;
  loaded.asks = asks;
  GError* error = nullptr;
  gpointer context = module.begin_load(AskSize, KeepPicture, CheckUpdate, &loaded, &error);
  bool written = true;
  for (size_t at = 0; written && at < size; at += chunk) {
    written = module.load_increment(context, file + at,
                                    static_cast<guint>(std::min(chunk, size - at)), &error);
    FUZZ_CHECK(written == (error == nullptr));
  }
  // As GdkPixbufLoader does: stopped whether or not the writes went well.
  const bool stopped = module.stop_load(context, written ? &error : nullptr);
  loaded.loaded = written && stopped;
  FUZZ_CHECK(loaded.loaded == (error == nullptr));  // every failure says why
  if (error != nullptr) {
    loaded.error = error->message;
    g_error_free(error);
  }
  if (loaded.pixbuf != nullptr) {
    const int width = gdk_pixbuf_get_width(loaded.pixbuf),
              height = gdk_pixbuf_get_height(loaded.pixbuf);
    const guchar* pixels = gdk_pixbuf_read_pixels(loaded.pixbuf);
    const auto stride = static_cast<size_t>(gdk_pixbuf_get_rowstride(loaded.pixbuf));
    for (int y = 0; y < height; ++y) {
      loaded.rgb.insert(loaded.rgb.end(), pixels + stride * static_cast<size_t>(y),
                        pixels + stride * static_cast<size_t>(y) + 3 * static_cast<size_t>(width));
    }
    g_object_unref(loaded.pixbuf);
    loaded.pixbuf = nullptr;
  }
  return loaded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) {
    return 0;
  }
  const uint8_t asks = data[0];
  const size_t chunk = 1 + asks % 64;
  const uint8_t* file = data + 1;
  const size_t file_size = size - 1;
  const Loaded in_chunks = Feed(file, file_size, chunk, asks);
  FUZZ_CHECK(Feed(file, file_size, 1, asks) == in_chunks);
  FUZZ_CHECK(Feed(file, file_size, std::max<size_t>(file_size, 1), asks) == in_chunks);
  const std::optional<oracle::Dimensions> size_of = oracle::DimensionsOf(file, file_size);
  if (in_chunks.prepared && int64_t{size_of->width} * size_of->height <= kLoadedPixelLimit) {
    const std::optional<std::vector<uint8_t>> expected =
        oracle::ExpectedRgb(std::vector<uint8_t>(file, file + file_size));
    FUZZ_CHECK(in_chunks.loaded && expected);
    const bool halved = (asks & 0x40) != 0 && (size_of->width > 1 || size_of->height > 1);
    FUZZ_CHECK(in_chunks.rgb ==
               (halved ? oracle::ReducedRgb(*expected, *size_of, (size_of->width + 1) / 2,
                                            (size_of->height + 1) / 2)
                       : *expected));
  }
  return 0;
}
