// The gdk-pixbuf loader of PAC pictures, which every GTK program and gdk-pixbuf-thumbnailer use:
// incremental, as a GdkPixbufLoader feeds it. The header is read once enough bytes have come;
// the program's size callback may ask for no picture at all (size 0: a file-information probe),
// and then nothing is allocated, or for a smaller one (a thumbnail), and then the rows are reduced
// as they arrive. Rows are filled and signalled as they arrive; the pixbuf starts as zeroed pages
// that no row the file lacks ever touches, so a file cut short costs the memory of what it holds
// and reads as black rows, as the plug-in loads it. Every failure is a GError that says what is
// wrong. Only fill_info and fill_vtable leave the module.
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#include <gmodule.h>

#include <algorithm>
#include <cstdarg>
#include <optional>
#include <vector>

#include "format/pac_format.h"
#include "format/row_reducer.h"

namespace {

// One load: the program's callbacks, and the picture as far as its bytes have come.
struct Load {
  Load(GdkPixbufModuleSizeFunc size, GdkPixbufModulePreparedFunc prepared,
       GdkPixbufModuleUpdatedFunc updated, gpointer data)
      : size_func(size), prepared_func(prepared), updated_func(updated), user_data(data) {}

  GdkPixbufModuleSizeFunc size_func;
  GdkPixbufModulePreparedFunc prepared_func;
  GdkPixbufModuleUpdatedFunc updated_func;
  gpointer user_data;
  std::vector<uint8_t> header;  // the file's first bytes, up to the pixel area
  bool declined = false;        // the program asked for no picture
  GdkPixbuf* pixbuf = nullptr;
  pac::PacDimensions size{};
  pac::PixelAreaLayout layout{};
  std::optional<pac::RowReducer> reducer;  // where a smaller picture was asked for
  guint64* sums = nullptr;                 // the reducer's row of sums
  std::vector<uint8_t> row;                // the stored row being received
  int32_t stored_rows_done = 0;
  int32_t rows_done = 0;  // of the pixbuf
};

gboolean Fail(GError** error, GdkPixbufError code, const char* format, ...) G_GNUC_PRINTF(3, 4);

gboolean Fail(GError** error, GdkPixbufError code, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  gchar* message = g_strdup_vprintf(format, arguments);
  va_end(arguments);
  g_set_error_literal(error, GDK_PIXBUF_ERROR, code, message);
  g_free(message);
  return FALSE;
}

// A black pixbuf whose pages stay untouched until rows are written to them.
GdkPixbuf* BlackPixbuf(int32_t width, int32_t height) {
  const std::optional<pac::PixelAreaLayout> layout = pac::ComputePixelAreaLayout({width, height});
  if (!layout) {
    return nullptr;
  }
  auto* pixels = static_cast<guchar*>(g_try_malloc0(static_cast<gsize>(layout->size)));
  if (pixels == nullptr) {
    return nullptr;
  }
  return gdk_pixbuf_new_from_data(
      pixels, GDK_COLORSPACE_RGB, FALSE, 8, width, height, layout->row_stride,
      [](guchar* data, gpointer) { g_free(data); }, nullptr);
}

// Once the header holds the dimensions: checks the picture, asks the program what size it
// wants, and makes a black pixbuf of that size where it is smaller, else of the picture's size,
// unless it wants none.
gboolean Prepare(Load& load, GError** error) {
  const uint8_t* header = load.header.data();
  if (!pac::IsPacSignature(header, load.header.size())) {
    return Fail(error, GDK_PIXBUF_ERROR_UNKNOWN_TYPE, "Not a PAC picture: no \"BM\" at byte 8");
  }
  const pac::PacDimensions size = pac::ReadPacDimensions(header);
  const std::optional<pac::PixelAreaLayout> layout = pac::ComputePixelAreaLayout(size);
  if (!layout || size.width == 0 || size.height == 0) {
    return Fail(error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
                "A PAC picture of %d x %d pixels, which cannot be shown", size.width, size.height);
  }
  load.size = size;
  load.layout = *layout;
  int width = size.width, height = size.height;
  if (load.size_func != nullptr) {
    load.size_func(&width, &height, load.user_data);
    if (width == 0 || height == 0) {
      load.declined = true;  // only the size was wanted: nothing more is read or allocated
      return TRUE;
    }
  }
  if (pac::IsReduction(size, width, height)) {
    load.sums = g_try_new0(guint64, pac::ReductionSums(width));
    if (load.sums == nullptr) {
      return Fail(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                  "Not enough memory for a PAC picture of %d x %d pixels", width, height);
    }
    load.reducer.emplace(size, width, height, load.sums);
  } else {
    width = size.width;  // a larger size is gdk-pixbuf's to scale to
    height = size.height;
  }
  load.pixbuf = BlackPixbuf(width, height);
  if (load.pixbuf == nullptr) {
    return Fail(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                "Not enough memory for a PAC picture of %d x %d pixels", width, height);
  }
  if (load.prepared_func != nullptr) {
    load.prepared_func(load.pixbuf, nullptr, load.user_data);
  }
  return TRUE;
}

// Where the pixbuf's next row goes.
guchar* NextRow(const Load& load) {
  const auto stride = static_cast<size_t>(gdk_pixbuf_get_rowstride(load.pixbuf));
  return gdk_pixbuf_get_pixels(load.pixbuf) + stride * static_cast<size_t>(load.rows_done);
}

// Takes the stored row received so far (whole, or what a file cut short holds of it) into the
// pixbuf: as its next row, or into the reduced row it belongs to.
void PutRow(Load& load) {
  if (!load.reducer) {
    pac::CopyRowAsRgb(load.row.data(), load.row.size(), load.size.width, NextRow(load));
    ++load.rows_done;
  } else if (load.reducer->AddRow(load.row.data(), load.row.size(), NextRow(load))) {
    ++load.rows_done;
  }
  ++load.stored_rows_done;
  load.row.clear();
}

void SignalRows(Load& load, int32_t first) {
  if (load.updated_func != nullptr && load.rows_done > first) {
    load.updated_func(load.pixbuf, 0, first, gdk_pixbuf_get_width(load.pixbuf),
                      load.rows_done - first, load.user_data);
  }
}

gpointer BeginLoad(GdkPixbufModuleSizeFunc size_func, GdkPixbufModulePreparedFunc prepared_func,
                   GdkPixbufModuleUpdatedFunc updated_func, gpointer user_data, GError**) {
  return new Load(size_func, prepared_func, updated_func, user_data);
}

gboolean LoadIncrement(gpointer context, const guchar* bytes, guint size, GError** error) {
  Load& load = *static_cast<Load*>(context);
  const guchar* end = bytes + size;
  if (load.declined) {
    return TRUE;
  }
  if (load.pixbuf == nullptr) {
    const size_t wanted =
        std::min<size_t>(pac::kPixelAreaOffset - load.header.size(), static_cast<size_t>(size));
    load.header.insert(load.header.end(), bytes, bytes + wanted);
    bytes += wanted;
    if (load.header.size() < pac::kPixelAreaOffset) {
      return TRUE;
    }
    if (!Prepare(load, error)) {
      return FALSE;
    }
    if (load.declined) {
      return TRUE;
    }
  }
  const int32_t first = load.rows_done;
  const auto stride = static_cast<size_t>(load.layout.row_stride);
  while (bytes < end && load.stored_rows_done < load.size.height) {
    const size_t taken = std::min(stride - load.row.size(), static_cast<size_t>(end - bytes));
    load.row.insert(load.row.end(), bytes, bytes + taken);
    bytes += taken;
    if (load.row.size() == stride) {
      PutRow(load);
    }
  }
  SignalRows(load, first);
  return TRUE;
}

gboolean StopLoad(gpointer context, GError** error) {
  Load* load = static_cast<Load*>(context);
  gboolean loaded = TRUE;
  if (!load->declined && load->pixbuf == nullptr) {
    // The file ended within its headers: a picture if the dimensions came, all black.
    if (load->header.size() < pac::kDimensionsEnd) {
      loaded =
          Fail(error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
               "A PAC file cut short before its dimensions, after %zu bytes", load->header.size());
    } else {
      loaded = Prepare(*load, error);
    }
  }
  if (load->pixbuf != nullptr) {
    // A row cut short, then the rows that never came: black, as the plug-in loads them, and
    // already so.
    const int32_t first = load->rows_done;
    if (!load->row.empty() && load->stored_rows_done < load->size.height) {
      PutRow(*load);
    }
    if (load->reducer && load->reducer->FinishRow(NextRow(*load))) {
      ++load->rows_done;
    }
    load->rows_done = gdk_pixbuf_get_height(load->pixbuf);
    SignalRows(*load, first);
    g_object_unref(load->pixbuf);
  }
  g_free(load->sums);
  delete load;
  return loaded;
}

}  // namespace

extern "C" {

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module) {
  module->begin_load = BeginLoad;
  module->load_increment = LoadIncrement;
  module->stop_load = StopLoad;
}

G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info) {
  // "BM" at byte 8, and the info header's size, 40, at byte 22: the MIME type's magic too.
  static GdkPixbufModulePattern signature[] = {
      {const_cast<char*>("xxxxxxxxBMxxxxxxxxxxxx(xxx"),
       const_cast<char*>("xxxxxxxx  xxxxxxxxxxxx zzz"), 80},
      {nullptr, nullptr, 0}};
  static const gchar* mime_types[] = {"image/x-lumivar-pac", nullptr};
  static const gchar* extensions[] = {"pac", nullptr};
  info->name = const_cast<gchar*>("lumivar-pac");
  info->signature = signature;
  info->description = const_cast<gchar*>("PAC picture");
  info->mime_types = const_cast<gchar**>(mime_types);
  info->extensions = const_cast<gchar**>(extensions);
  info->flags = GDK_PIXBUF_FORMAT_THREADSAFE;  // it reads pictures only, and writes none
  info->license = const_cast<gchar*>("MIT");
}

}  // extern "C"
