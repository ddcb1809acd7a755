// The gdk-pixbuf loader as a GTK program uses it: through GdkPixbufLoader, with the loader this
// build made (GDK_PIXBUF_MODULE_FILE names a cache of it alone). Every picture is compared with
// the oracle's, whether its bytes come one at a time, a prime number at a time or all at once.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "testing/oracle.h"
#include "testing/pac_writer.h"
#include "tests/desktop/peak_resident.h"

namespace {

using Bytes = std::vector<uint8_t>;

// What one load gave: the picture's RGB rows top first, or the error; and how often the loader
// said a picture was prepared and rows were updated.
struct Loaded {
  bool loaded = false;
  int width = 0, height = 0;
  Bytes rgb;
  std::string error;
  int prepared = 0;
  int updates = 0;
  int rows_updated = 0;
};

void OnPrepared(GdkPixbufLoader*, gpointer data) {
  ++static_cast<Loaded*>(data)->prepared;
}

void OnUpdated(GdkPixbufLoader*, gint, gint, gint, gint height, gpointer data) {
  ++static_cast<Loaded*>(data)->updates;
  static_cast<Loaded*>(data)->rows_updated += height;
}

struct Size {
  int width, height;
};

// Asks for a picture of another size, as a thumbnailer does; 0 x 0 for no picture, as a program
// that wants to know the size alone.
void AskForSize(GdkPixbufLoader* loader, gint, gint, gpointer asked) {
  gdk_pixbuf_loader_set_size(loader, static_cast<Size*>(asked)->width,
                             static_cast<Size*>(asked)->height);
}

// A loader of PAC pictures that asks for this size, if any.
GdkPixbufLoader* NewLoader(std::optional<Size>& asked) {
  GError* error = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("lumivar-pac", &error);
  if (loader == nullptr) {
    ADD_FAILURE() << "no loader of PAC pictures: " << error->message;
    g_error_free(error);
  } else if (asked) {
    g_signal_connect(loader, "size-prepared", G_CALLBACK(AskForSize), &*asked);
  }
  return loader;
}

// Feeds the file to a loader of PAC pictures in chunks of this size (0: all at once).
Loaded Load(const Bytes& file, size_t chunk, std::optional<Size> asked = std::nullopt) {
  Loaded result;
  GError* error = nullptr;
  GdkPixbufLoader* loader = NewLoader(asked);
  if (loader == nullptr) {
    return result;
  }
  g_signal_connect(loader, "area-prepared", G_CALLBACK(OnPrepared), &result);
  g_signal_connect(loader, "area-updated", G_CALLBACK(OnUpdated), &result);
  bool written = true;
  const size_t step = chunk == 0 ? std::max<size_t>(file.size(), 1) : chunk;
  for (size_t at = 0; written && at < file.size(); at += step) {
    written =
        gdk_pixbuf_loader_write(loader, file.data() + at, std::min(step, file.size() - at), &error);
  }
  const bool closed = gdk_pixbuf_loader_close(loader, written ? &error : nullptr);
  result.loaded = written && closed;
  if (error != nullptr) {
    result.error = error->message;
    g_error_free(error);
  }
  if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader); result.loaded && pixbuf) {
    result.width = gdk_pixbuf_get_width(pixbuf);
    result.height = gdk_pixbuf_get_height(pixbuf);
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
    const auto stride = static_cast<size_t>(gdk_pixbuf_get_rowstride(pixbuf));
    for (int y = 0; y < result.height; ++y) {
      result.rgb.insert(result.rgb.end(), pixels + stride * y,
                        pixels + stride * y + 3 * result.width);
    }
  }
  g_object_unref(loader);
  return result;
}

TEST(PixbufLoader, LoadsThePicturesOfTheOracleInEveryChunking) {
  const Bytes picture = pac_writer::EncodePatternedPac(37, 23);
  std::vector<Bytes> file_cases = pac_writer::PicturesToShow();
  file_cases.push_back(pac_writer::EncodePatternedPac(90, 3));  // rows of 270 bytes, padded
  for (const Bytes& file : file_cases) {
    const Bytes expected = *oracle::ExpectedRgb(file);
    const oracle::Dimensions size = *oracle::DimensionsOf(file.data(), file.size());
    for (size_t chunk : {size_t{1}, size_t{7}, size_t{0}}) {
      const Loaded loaded = Load(file, chunk);
      const std::string what = std::to_string(size.width) + " x " + std::to_string(size.height) +
                               ", " + std::to_string(file.size()) + " bytes in chunks of " +
                               std::to_string(chunk);
      ASSERT_TRUE(loaded.loaded) << what << ": " << loaded.error;
      EXPECT_EQ(loaded.width, size.width) << what;
      EXPECT_EQ(loaded.height, size.height) << what;
      EXPECT_EQ(loaded.rgb, expected) << what;
      EXPECT_EQ(loaded.prepared, 1) << what;
      EXPECT_EQ(loaded.rows_updated, size.height) << what << ": every row is said once";
    }
  }
  // Rows are said as they arrive, not all at the end.
  EXPECT_EQ(Load(picture, oracle::RowStride(37)).updates, 23);
}

// A thumbnailer's smaller size is decoded as the rows come, each pixel its box's average; a larger
// one is gdk-pixbuf's to scale.
TEST(PixbufLoader, ReducesThePictureToTheSizeAsked) {
  const Bytes picture = pac_writer::EncodePatternedPac(37, 23);
  const Bytes cut =
      pac_writer::CutTo(picture, oracle::kPixelAreaOffset + 12 * oracle::RowStride(37) + 50);
  const struct {
    const Bytes& file;
    Size asked;
  } cases[] = {{picture, {10, 7}},  {picture, {37, 5}}, {picture, {1, 1}},
               {picture, {36, 23}}, {cut, {10, 7}},     {cut, {4, 23}}};
  for (const auto& c : cases) {
    const oracle::Dimensions size = *oracle::DimensionsOf(c.file.data(), c.file.size());
    const Bytes expected =
        oracle::ReducedRgb(*oracle::ExpectedRgb(c.file), size, c.asked.width, c.asked.height);
    for (size_t chunk : {size_t{1}, size_t{0}}) {
      const Loaded loaded = Load(c.file, chunk, c.asked);
      const std::string what =
          std::to_string(c.asked.width) + " x " + std::to_string(c.asked.height) + " of " +
          std::to_string(c.file.size()) + " bytes, chunks of " + std::to_string(chunk);
      ASSERT_TRUE(loaded.loaded) << what << ": " << loaded.error;
      EXPECT_EQ(loaded.width, c.asked.width) << what;
      EXPECT_EQ(loaded.height, c.asked.height) << what;
      EXPECT_EQ(loaded.rgb, expected) << what;
      EXPECT_EQ(loaded.rows_updated, c.asked.height) << what;
    }
  }
  const Loaded larger = Load(picture, 0, Size{74, 46});
  EXPECT_EQ(larger.width, 74);
  EXPECT_EQ(larger.height, 46);
}

// A header that claims 20000 x 20000 pixels (1.2 GB) and brings one pixel costs what it holds: the
// rows it lacks are zeroed pages never touched, at full size and as a thumbnail alike.
TEST(PixbufLoader, SpendsNoMemoryOnRowsTheFileLacks) {
  const Bytes header = pac_writer::CutTo(
      pac_writer::WithDimensions(pac_writer::EncodePatternedPac(4, 4), 20000, 20000),
      oracle::kPixelAreaOffset + 3);
  for (std::optional<Size> asked : {std::optional<Size>(), std::optional<Size>(Size{256, 256})}) {
    const size_t before = PeakResident();
    GdkPixbufLoader* loader = NewLoader(asked);
    ASSERT_NE(loader, nullptr);
    ASSERT_TRUE(gdk_pixbuf_loader_write(loader, header.data(), header.size(), nullptr));
    ASSERT_TRUE(gdk_pixbuf_loader_close(loader, nullptr));
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    ASSERT_NE(pixbuf, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(pixbuf), asked ? 256 : 20000);
    if (!asked) {
      EXPECT_EQ(gdk_pixbuf_read_pixels(pixbuf)[0], header.back()) << "the one pixel's red";
    }
    EXPECT_LT(PeakResident() - before, size_t{64} << 20) << (asked ? "thumbnail" : "full size");
    g_object_unref(loader);
  }
}

TEST(PixbufLoader, GivesTheSizeAloneWithoutMakingAPicture) {
  const Loaded sized = Load(pac_writer::EncodePatternedPac(640, 480), 0, Size{0, 0});
  EXPECT_EQ(sized.prepared, 0) << "a picture was made";
  EXPECT_EQ(sized.updates, 0);
  const std::string name = testing::TempDir() + "size-only.pac";
  ASSERT_TRUE(g_file_set_contents(
      name.c_str(), reinterpret_cast<const gchar*>(pac_writer::EncodePatternedPac(640, 480).data()),
      static_cast<gssize>(pac_writer::EncodePatternedPac(640, 480).size()), nullptr));
  gint width = 0, height = 0;
  GdkPixbufFormat* format = gdk_pixbuf_get_file_info(name.c_str(), &width, &height);
  ASSERT_NE(format, nullptr);
  gchar* format_name = gdk_pixbuf_format_get_name(format);
  EXPECT_STREQ(format_name, "lumivar-pac");
  g_free(format_name);
  EXPECT_EQ(width, 640);
  EXPECT_EQ(height, 480);
  std::remove(name.c_str());
}

TEST(PixbufLoader, SaysWhatIsWrongWithAFileItCannotLoad) {
  const Bytes picture = pac_writer::EncodePatternedPac(4, 4);
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  png.resize(100, 0);
  const struct {
    const char* what;
    Bytes file;
    const char* error;
  } cases[] = {
      {"empty", {}, "A PAC file cut short before its dimensions, after 0 bytes"},
      {"cut within the header", pac_writer::CutTo(picture, 33),
       "A PAC file cut short before its dimensions, after 33 bytes"},
      {"another format's bytes", png, "Not a PAC picture: no \"BM\" at byte 8"},
      {"a negative width", pac_writer::WithDimensions(picture, 0xFFFFFFFF, 4),
       "A PAC picture of -1 x 4 pixels, which cannot be shown"},
      {"4 GiB of pixels", pac_writer::WithDimensions(picture, 65536, 65536),
       "A PAC picture of 65536 x 65536 pixels, which cannot be shown"},
      {"no pixels", pac_writer::WithDimensions(picture, 0, 4),
       "A PAC picture of 0 x 4 pixels, which cannot be shown"},
  };
  for (const auto& c : cases) {
    for (size_t chunk : {size_t{1}, size_t{0}}) {
      const Loaded loaded = Load(c.file, chunk);
      EXPECT_FALSE(loaded.loaded) << c.what;
      EXPECT_EQ(loaded.error, c.error) << c.what << ", chunks of " << chunk;
      EXPECT_EQ(loaded.prepared, 0) << c.what;
    }
  }
}

}  // namespace
