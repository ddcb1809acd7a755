/*
 * Builds Explorer's thumbnail of a picture as a 32-bit top-down bitmap. Initialize keeps a
 * reference to the stream. Each GetThumbnail wraps that stream in a fresh StreamSource and
 * FrameReader, reads the header and fits the size within the side asked. Draw then fills the
 * bitmap: it reads each row in pieces through CopyPixels, and either copies them straight in or
 * feeds them to a RowReducer, whose finished rows are converted to the bitmap's byte order.
 */
#include "windows-desktop/thumbnail_provider.h"

#include <propsys.h>
#include <thumbcache.h>
#include <wincodec.h>

#include "format/row_reducer.h"
#include "windows-desktop/com_objects.h"
#include "windows-desktop/frame_reader.h"
#include "windows-desktop/stream_source.h"

namespace windows_desktop {
namespace {

// How many pixels of a row are read at once: a row is as long as its header claims, and is held
// only a piece at a time.
constexpr int32_t kPiecePixels = 16384;

// Memory from the process heap, given back when it goes; zeroed.
class HeapBlock {
 public:
  // A failed allocation leaves data_ null, which Draw checks before any use.
  explicit HeapBlock(size_t size)
      : data_(static_cast<uint8_t*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size))) {}
  ~HeapBlock() {
    if (data_ != nullptr) {
      HeapFree(GetProcessHeap(), 0, data_);
    }
  }
  HeapBlock(const HeapBlock&) = delete;
  HeapBlock& operator=(const HeapBlock&) = delete;
  uint8_t* data() const { return data_; }

 private:
  uint8_t* data_;
};

// A picture's size fitted within side x side, its proportions kept; its own where it fits.
void FitWithin(int32_t side, int32_t& width, int32_t& height) {
  // Scales both sides by side / longest in 64 bits, so the longest side becomes side. For example,
  // 1000 x 500 within 256 gives 256 x 128, and 5000 x 10 gives 256 x 0, raised to 1. A side of 0
  // or less, or one no smaller than the picture, keeps the picture's size.
  const int32_t longest = width > height ? width : height;
  if (side <= 0 || side >= longest) {
    return;
  }
  const int64_t fitted_width = int64_t{width} * side / longest;
  const int64_t fitted_height = int64_t{height} * side / longest;
  width = static_cast<int32_t>(fitted_width > 0 ? fitted_width : 1);
  height = static_cast<int32_t>(fitted_height > 0 ? fitted_height : 1);
}

// Writes width red, green, blue triples as a row of the 32-bit bitmap: blue, green, red, unused.
void PutRgbRow(const uint8_t* rgb, int32_t width, uint8_t* row) {
  for (int32_t x = 0; x < width; ++x) {
    // The first and third bytes of each pixel swap places: red, green, blue in becomes blue,
    // green, red, 0xFF out.
    row[4 * x] = rgb[3 * x + 2];
    row[4 * x + 1] = rgb[3 * x + 1];
    row[4 * x + 2] = rgb[3 * x];
    row[4 * x + 3] = 0xFF;
  }
}

// Writes a piece of a stored row (blue, green, red) into the 32-bit bitmap's row, from pixel
// first on.
void PutStoredPiece(const uint8_t* bgr, int32_t pixels, int32_t first, uint8_t* row) {
  for (int32_t x = 0; x < pixels; ++x) {
    uint8_t* out = row + 4 * (static_cast<size_t>(first) + x);
    out[0] = bgr[3 * x];
    out[1] = bgr[3 * x + 1];
    out[2] = bgr[3 * x + 2];
    out[3] = 0xFF;
  }
}

// Draws the picture into the top-down 32-bit bitmap of width x height pixels at bits, reduced
// where that is smaller.
HRESULT Draw(FrameReader& reader, int32_t width, int32_t height, uint8_t* bits) {
  const pac::PacDimensions size = {reader.width(), reader.height()};
  const bool reduced = pac::IsReduction(size, width, height);
  // Pieces are at most 16384 pixels: a row 40000 wide is read as 16384, 16384 and 7232.
  const int32_t piece_pixels = size.width < kPiecePixels ? size.width : kPiecePixels;
  HeapBlock piece(3 * static_cast<size_t>(piece_pixels));
  // Without a reduction, sums and rgb go unused; their one byte keeps the null check below the
  // same for all three blocks.
  HeapBlock sums(reduced ? pac::ReductionSums(width) * sizeof(uint64_t) : 1);
  HeapBlock rgb(reduced ? 3 * static_cast<size_t>(width) : 1);
  if (piece.data() == nullptr || sums.data() == nullptr || rgb.data() == nullptr) {
    return E_OUTOFMEMORY;
  }
  pac::RowReducer reducer(size, width, height, reinterpret_cast<uint64_t*>(sums.data()));
  const size_t stride = 4 * static_cast<size_t>(width);
  for (int32_t y = 0; y < size.height; ++y) {
    for (int32_t first = 0; first < size.width; first += piece_pixels) {
      const int32_t pixels = size.width - first < piece_pixels ? size.width - first : piece_pixels;
      const PixelRect rect = {first, y, pixels, 1};
      const UINT bytes = 3 * static_cast<UINT>(pixels);
      // Reads one piece of one row, so the stride and the buffer size are both its 3 bytes per
      // pixel.
      const FrameResult read = reader.CopyPixels(&rect, bytes, bytes, piece.data());
      if (read != FrameResult::kOk) {
        return read == FrameResult::kReadFailed ? WINCODEC_ERR_STREAMREAD : E_FAIL;
      }
      if (reduced) {
        reducer.AddPixels(piece.data(), bytes, first);
      } else {
        PutStoredPiece(piece.data(), pixels, first, bits + stride * y);
      }
    }
    // Where EndRow returns true, rgb holds a finished row, and that row is written at next_row() -
    // 1 of the thumbnail.
    if (reduced && reducer.EndRow(rgb.data())) {
      PutRgbRow(rgb.data(), width, bits + stride * (reducer.next_row() - 1));
    }
  }
  return S_OK;
}

// Holds one stream reference from Initialize until it goes. QueryInterface answers IUnknown with
// the IInitializeWithStream pointer, so every query for IUnknown gives the same pointer.
class ThumbnailProvider final
    : public ComObject<ThumbnailProvider, IInitializeWithStream, IThumbnailProvider> {
 public:
  ~ThumbnailProvider() {
    if (stream_ != nullptr) {
      stream_->Release();
    }
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) {
      return E_POINTER;
    }
    if (IsEqualIID(riid, __uuidof(IUnknown)) || IsEqualIID(riid, __uuidof(IInitializeWithStream))) {
      *object = static_cast<IInitializeWithStream*>(this);
    } else if (IsEqualIID(riid, __uuidof(IThumbnailProvider))) {
      *object = static_cast<IThumbnailProvider*>(this);
    } else {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE Initialize(IStream* stream, DWORD) override {
    if (stream == nullptr) {
      return E_INVALIDARG;
    }
    if (stream_ != nullptr) {
      // A second Initialize is refused, so the stream held never changes.
      return HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED);
    }
    stream->AddRef();
    stream_ = stream;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetThumbnail(UINT side, HBITMAP* bitmap,
                                         WTS_ALPHATYPE* alpha) override {
    if (bitmap == nullptr || alpha == nullptr) {
      return E_INVALIDARG;
    }
    *bitmap = nullptr;
    if (stream_ == nullptr) {
      return E_UNEXPECTED;
    }
    // The source takes its own reference to the stream and lives only for this call, as does the
    // reader.
    StreamSource source(stream_);
    FrameReader reader(source);
    const FrameResult header = reader.ReadHeader();
    if (header != FrameResult::kOk) {
      return header == FrameResult::kReadFailed ? WINCODEC_ERR_STREAMREAD : WINCODEC_ERR_BADHEADER;
    }
    int32_t width = reader.width(), height = reader.height();
    // A side beyond int32_t's range is clamped to its largest value, where FitWithin keeps the
    // picture's own size.
    FitWithin(side > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(side), width, height);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    // Because the section is top-down, Draw's row y starts at bits + stride * y.
    info.bmiHeader.biHeight = -height;  // rows top first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP made = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (made == nullptr || bits == nullptr) {
      return E_OUTOFMEMORY;
    }
    const HRESULT drawn = Draw(reader, width, height, static_cast<uint8_t*>(bits));
    if (FAILED(drawn)) {
      // On a failed draw the section is deleted and *bitmap stays null, so a caller gets only a
      // fully drawn bitmap.
      DeleteObject(made);
      return drawn;
    }
    *bitmap = made;
    *alpha = WTSAT_RGB;
    return S_OK;
  }

 private:
  IStream* stream_ = nullptr;
};

}  // namespace

HRESULT CreateThumbnailProvider(REFIID riid, void** object) {
  return CreateObject<ThumbnailProvider>(riid, object);
}

}  // namespace windows_desktop
