// The gdk-pixbuf loader fed a file in chunks of every size, as a GdkPixbufLoader feeds it what a
// program reads: whether the bytes come a chunk at a time, one at a time or all at once, it gives
// the same picture or the same error, and the picture is the oracle's. Large pictures are
// declined through the size callback, as a program that wants the size alone declines them: a
// few bytes of input could otherwise ask for gigabytes on every run.
//
// Input: one byte choosing the chunk size (1 to 64), then the file.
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

void DeclineLargePictures(gint* width, gint* height, gpointer) {
  if (int64_t{*width} * *height > kLoadedPixelLimit) {
    *width = 0;
    *height = 0;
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

Loaded Feed(const uint8_t* file, size_t size, size_t chunk) {
  GdkPixbufModule module{};
  fill_vtable(&module);
  Loaded loaded;
  GError* error = nullptr;
  gpointer context =
      module.begin_load(DeclineLargePictures, KeepPicture, CheckUpdate, &loaded, &error);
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
  const size_t chunk = 1 + data[0] % 64;
  const uint8_t* file = data + 1;
  const size_t file_size = size - 1;
  const Loaded in_chunks = Feed(file, file_size, chunk);
  FUZZ_CHECK(Feed(file, file_size, 1) == in_chunks);
  FUZZ_CHECK(Feed(file, file_size, std::max<size_t>(file_size, 1)) == in_chunks);
  if (in_chunks.prepared) {
    const std::optional<std::vector<uint8_t>> expected =
        oracle::ExpectedRgb(std::vector<uint8_t>(file, file + file_size));
    FUZZ_CHECK(in_chunks.loaded && expected && in_chunks.rgb == *expected);
  }
  return 0;
}
