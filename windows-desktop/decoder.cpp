/*
 * Serves a stream as a WIC decoder that has one frame. CreateDecoder makes a Decoder with one
 * reference. Initialize wraps the stream in a reference-counted Picture (a StreamSource and a
 * FrameReader) and reads its header once. GetFrame hands out Frame objects that share that Picture
 * and read pixels through its reader. QueryCapability judges a stream with a reader of its own and
 * puts the stream's position back. Every FrameResult reaches WIC as an HRESULT through ResultOf.
 */
#include "windows-desktop/decoder.h"

#include "windows-desktop/com_objects.h"
#include "windows-desktop/frame_reader.h"
#include "windows-desktop/guids.h"
#include "windows-desktop/stream_source.h"

namespace windows_desktop {
namespace {

// A frame read that failed, as WIC says it.
HRESULT ResultOf(FrameResult result) {
  // The switch names every FrameResult, so the E_FAIL after it is reached only by a value outside
  // the enumerators.
  switch (result) {
    case FrameResult::kOk:
      return S_OK;
    case FrameResult::kNotPac:
      // Telling "not PAC" apart from a bad header lets WIC see a foreign file as a different
      // format rather than a damaged PAC file.
      return WINCODEC_ERR_UNKNOWNIMAGEFORMAT;
    case FrameResult::kCutBeforeDimensions:
    case FrameResult::kUnshowableSize:
      return WINCODEC_ERR_BADHEADER;
    case FrameResult::kReadFailed:
      return WINCODEC_ERR_STREAMREAD;
    case FrameResult::kOutOfBounds:
    case FrameResult::kStrideTooSmall:
      // A rectangle outside the frame and a stride too short for its rows are both faults in the
      // caller's arguments.
      return E_INVALIDARG;
    case FrameResult::kBufferTooSmall:
      return WINCODEC_ERR_INSUFFICIENTBUFFER;
  }
  return E_FAIL;
}

// A PAC picture has no colour profile: the decoder and its frame both say none.
HRESULT NoColorContexts(UINT* count) {
  if (count == nullptr) {
    return E_INVALIDARG;
  }
  *count = 0;
  return S_OK;
}

// What a decoder and its frame share: the stream and the picture's header, read once.
class Picture : public Shared<Picture> {
 public:
  // source_ is declared before reader_, so it is constructed first and already exists when reader_
  // keeps a reference to it.
  explicit Picture(IStream* stream) : source_(stream), reader_(source_) {}
  HRESULT ReadHeader() { return ResultOf(reader_.ReadHeader()); }
  FrameReader& reader() { return reader_; }

 private:
  StreamSource source_;
  FrameReader reader_;
};

// Answers QueryInterface for the interfaces an object implements, Interfaces... being the chain
// from IUnknown to its own.
template <typename Object, typename... Interfaces>
HRESULT Query(Object* object, REFIID riid, void** result) {
  if (result == nullptr) {
    return E_POINTER;
  }
  *result = nullptr;
  // The fold is true when riid matches any listed interface; for example, a Frame asked for
  // IWICBitmapSource matches the second in its list.
  const bool known = (IsEqualIID(riid, __uuidof(Interfaces)) || ...);
  if (!known) {
    return E_NOINTERFACE;
  }
  // The caller receives a reference of its own, which it must release.
  object->AddRef();
  *result = object;
  return S_OK;
}

class Frame final : public ComObject<Frame, IWICBitmapFrameDecode> {
 public:
  // Each frame holds its own reference to the Picture, so the stream and the reader stay alive as
  // long as any frame does, even after the decoder is released.
  explicit Frame(Picture* picture) : picture_(picture) { picture_->AddReference(); }
  ~Frame() { picture_->ReleaseReference(); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return Query<Frame, IUnknown, IWICBitmapSource, IWICBitmapFrameDecode>(this, riid, object);
  }

  HRESULT STDMETHODCALLTYPE GetSize(UINT* width, UINT* height) override {
    if (width == nullptr || height == nullptr) {
      return E_INVALIDARG;
    }
    *width = static_cast<UINT>(picture_->reader().width());
    *height = static_cast<UINT>(picture_->reader().height());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetPixelFormat(WICPixelFormatGUID* format) override {
    if (format == nullptr) {
      return E_INVALIDARG;
    }
    *format = GUID_WICPixelFormat24bppBGR;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetResolution(double* x, double* y) override {
    if (x == nullptr || y == nullptr) {
      return E_INVALIDARG;
    }
    *x = *y = 72.0;  // the 2834 pixels a metre every PAC file is handed over at
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CopyPalette(IWICPalette*) override {
    return WINCODEC_ERR_PALETTEUNAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE CopyPixels(const WICRect* rect, UINT stride, UINT size,
                                       BYTE* buffer) override {
    if (buffer == nullptr) {
      return E_INVALIDARG;
    }
    // area is filled only when rect is given, and it is passed on only in that case.
    PixelRect area;
    if (rect != nullptr) {
      area = {rect->X, rect->Y, rect->Width, rect->Height};
    }
    return ResultOf(
        picture_->reader().CopyPixels(rect != nullptr ? &area : nullptr, stride, size, buffer));
  }
  HRESULT STDMETHODCALLTYPE GetMetadataQueryReader(IWICMetadataQueryReader**) override {
    return WINCODEC_ERR_UNSUPPORTEDOPERATION;
  }
  HRESULT STDMETHODCALLTYPE GetColorContexts(UINT, IWICColorContext**, UINT* count) override {
    return NoColorContexts(count);
  }
  HRESULT STDMETHODCALLTYPE GetThumbnail(IWICBitmapSource**) override {
    return WINCODEC_ERR_CODECNOTHUMBNAIL;
  }

 private:
  Picture* picture_;
};

class Decoder final : public ComObject<Decoder, IWICBitmapDecoder> {
 public:
  ~Decoder() {
    if (picture_ != nullptr) {
      picture_->ReleaseReference();
    }
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return Query<Decoder, IUnknown, IWICBitmapDecoder>(this, riid, object);
  }

  // Whether the stream holds a picture this decoder shows, read without moving the stream.
  HRESULT STDMETHODCALLTYPE QueryCapability(IStream* stream, DWORD* capability) override {
    if (stream == nullptr || capability == nullptr) {
      return E_INVALIDARG;
    }
    // Seeking by zero from the current position reports that position without moving the stream.
    LARGE_INTEGER nowhere{};
    ULARGE_INTEGER position{};
    if (FAILED(stream->Seek(nowhere, STREAM_SEEK_CUR, &position))) {
      return WINCODEC_ERR_STREAMREAD;
    }
    StreamSource source(stream);
    // A temporary reader on the stack reads the header; nothing from it is kept.
    const FrameResult header = FrameReader(source).ReadHeader();
    LARGE_INTEGER back;
    back.QuadPart = static_cast<LONGLONG>(position.QuadPart);
    // The stream goes back to where the caller left it, whatever the header read did.
    stream->Seek(back, STREAM_SEEK_SET, nullptr);
    // Only a failed read is an error. A stream that is not PAC, is cut short or has an unshowable
    // size is answered with S_OK and capability 0.
    if (header == FrameResult::kReadFailed) {
      return WINCODEC_ERR_STREAMREAD;
    }
    *capability = header == FrameResult::kOk ? WICBitmapDecoderCapabilityCanDecodeAllImages : 0;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE Initialize(IStream* stream, WICDecodeOptions) override {
    if (stream == nullptr) {
      return E_INVALIDARG;
    }
    // A decoder takes one stream: a second Initialize is refused rather than replacing the Picture
    // that frames may share.
    if (picture_ != nullptr) {
      return WINCODEC_ERR_WRONGSTATE;
    }
    // The new Picture starts with one reference, which becomes the decoder's once it is stored.
    Picture* picture = Make<Picture>(stream);
    if (picture == nullptr) {
      return E_OUTOFMEMORY;
    }
    const HRESULT header = picture->ReadHeader();
    if (FAILED(header)) {
      // If the header fails, this releases the only reference, which destroys the Picture and
      // leaves picture_ null.
      picture->ReleaseReference();
      return header;
    }
    picture_ = picture;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetContainerFormat(GUID* format) override {
    if (format == nullptr) {
      return E_INVALIDARG;
    }
    *format = kContainerFormat;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDecoderInfo(IWICBitmapDecoderInfo** info) override {
    if (info == nullptr) {
      return E_INVALIDARG;
    }
    *info = nullptr;
    // The decoder's info is asked of WIC's factory by this decoder's CLSID. Each step runs only if
    // the one before succeeded, and the first failure is returned.
    IWICImagingFactory* factory = nullptr;
    HRESULT result =
        CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                         __uuidof(IWICImagingFactory), reinterpret_cast<void**>(&factory));
    IWICComponentInfo* component = nullptr;
    if (SUCCEEDED(result)) {
      result = factory->CreateComponentInfo(kDecoderClsid, &component);
      // The factory is released as soon as the component info has been asked for.
      factory->Release();
    }
    if (SUCCEEDED(result)) {
      result = component->QueryInterface(__uuidof(IWICBitmapDecoderInfo),
                                         reinterpret_cast<void**>(info));
      // The component is released whether or not it gave the decoder info interface.
      component->Release();
    }
    return result;
  }
  HRESULT STDMETHODCALLTYPE CopyPalette(IWICPalette*) override {
    return WINCODEC_ERR_PALETTEUNAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE GetMetadataQueryReader(IWICMetadataQueryReader**) override {
    return WINCODEC_ERR_UNSUPPORTEDOPERATION;
  }
  HRESULT STDMETHODCALLTYPE GetPreview(IWICBitmapSource**) override {
    return WINCODEC_ERR_UNSUPPORTEDOPERATION;
  }
  HRESULT STDMETHODCALLTYPE GetColorContexts(UINT, IWICColorContext**, UINT* count) override {
    return NoColorContexts(count);
  }
  HRESULT STDMETHODCALLTYPE GetThumbnail(IWICBitmapSource**) override {
    return WINCODEC_ERR_CODECNOTHUMBNAIL;
  }
  HRESULT STDMETHODCALLTYPE GetFrameCount(UINT* count) override {
    if (count == nullptr) {
      return E_INVALIDARG;
    }
    *count = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetFrame(UINT index, IWICBitmapFrameDecode** frame) override {
    if (frame == nullptr) {
      return E_INVALIDARG;
    }
    *frame = nullptr;
    if (picture_ == nullptr) {
      return WINCODEC_ERR_NOTINITIALIZED;
    }
    if (index != 0) {
      return WINCODEC_ERR_FRAMEMISSING;
    }
    *frame = Make<Frame>(picture_);
    return *frame != nullptr ? S_OK : E_OUTOFMEMORY;
  }

 private:
  Picture* picture_ = nullptr;
};

}  // namespace

// CreateObject makes the decoder with one reference, lets QueryInterface add the caller's and then
// drops the first one. The caller ends up with the only reference, and if the query fails the
// decoder is destroyed.
HRESULT CreateDecoder(REFIID riid, void** object) {
  return CreateObject<Decoder>(riid, object);
}

}  // namespace windows_desktop
