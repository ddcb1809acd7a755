// lumivar-wic.dll as WIC programs and Explorer use it, under Wine: registered as regsvr32
// registers it, found by WIC from its pattern alone (CreateDecoderFromFilename and
// CreateDecoderFromStream with no decoder named), its frames' size, format and the oracle's
// pixels, through WIC's converter too, listed by WIC's enumerator; QueryCapability called
// directly, as Wine never calls it; clients in both threading models; streams that give a byte at
// a time, fail a read or fail to seek; the thumbnail provider through COM at several sizes; and
// the registration removed, key by key, in this width's registry view, .pac's entries kept while
// the other width is registered and a user's own left alone.
#include <gtest/gtest.h>
#include <propsys.h>
#include <shlwapi.h>
#include <thumbcache.h>
#include <wincodec.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "testing/oracle.h"
#include "testing/pac_writer.h"
#include "windows-desktop/guids.h"

namespace {

using Bytes = std::vector<uint8_t>;
using windows_desktop::kContainerFormat;
using windows_desktop::kDecoderClsid;
using windows_desktop::kThumbnailProviderClsid;

using DllFunction = HRESULT(WINAPI*)();
using DllInstallFunction = HRESULT(WINAPI*)(BOOL, LPCWSTR);

// The codec this build made, its registration functions called as regsvr32 calls them.
struct Codec {
  HMODULE module = LoadLibraryA(WIC_DLL_PATH);
  HRESULT Register() const { return Call("DllRegisterServer"); }
  HRESULT Unregister() const { return Call("DllUnregisterServer"); }
  // As regsvr32 /n /i:user, and with /u, calls it.
  HRESULT Install(bool install, const wchar_t* command_line) const {
    auto function = reinterpret_cast<DllInstallFunction>(
        reinterpret_cast<void*>(GetProcAddress(module, "DllInstall")));
    return function != nullptr ? function(install, command_line) : E_NOTIMPL;
  }

 private:
  HRESULT Call(const char* name) const {
    auto function =
        reinterpret_cast<DllFunction>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    return function != nullptr ? function() : E_NOTIMPL;
  }
};

const Codec& TheCodec() {
  static const Codec codec;
  return codec;
}

// The registry view of the other width: 64-bit from a 32-bit process, and the other way round.
constexpr REGSAM kOtherView = sizeof(void*) == 8 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;

// A key below HKLM\Software\Classes (or HKCU's), as this width's view shows it, or the other's.
bool KeyExists(const std::wstring& path, REGSAM view = 0, HKEY root = HKEY_LOCAL_MACHINE) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, (L"Software\\Classes\\" + path).c_str(), 0, KEY_READ | view, &key) !=
      ERROR_SUCCESS) {
    return false;
  }
  RegCloseKey(key);
  return true;
}

std::wstring TextOf(REFGUID guid) {
  wchar_t text[39] = {};
  StringFromGUID2(guid, text, 39);
  return text;
}

const std::wstring kClassKey = L"CLSID\\" + TextOf(kDecoderClsid);
const std::wstring kInstanceKey =
    L"CLSID\\{7ED96837-96F0-4812-B211-F13C24117ED3}\\Instance\\" + TextOf(kDecoderClsid);

// The picture as WIC gives it: rows top first, blue, green, red.
Bytes ExpectedBgr(const Bytes& file) {
  Bytes bgr = *oracle::ExpectedRgb(file);
  for (size_t at = 0; at < bgr.size(); at += 3) {
    std::swap(bgr[at], bgr[at + 2]);
  }
  return bgr;
}

// A file of these bytes in the temporary folder; removed with it.
class TemporaryFile {
 public:
  TemporaryFile(const std::string& name, const Bytes& bytes) {
    char folder[MAX_PATH];
    GetTempPathA(MAX_PATH, folder);
    path_ = std::wstring(folder, folder + std::string(folder).size()) +
            std::wstring(name.begin(), name.end());
    HANDLE file = CreateFileW(path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
  }
  ~TemporaryFile() { DeleteFileW(path_.c_str()); }
  const wchar_t* path() const { return path_.c_str(); }

 private:
  std::wstring path_;
};

template <typename T>
struct Com {
  T* p = nullptr;
  ~Com() {
    if (p != nullptr) {
      p->Release();
    }
  }
  T** out() { return &p; }
  T* operator->() const { return p; }
};

IWICImagingFactory* NewFactory() {
  IWICImagingFactory* factory = nullptr;
  CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                   __uuidof(IWICImagingFactory), reinterpret_cast<void**>(&factory));
  return factory;
}

// A source's pixels at a stride padded by a few bytes, the rows read back packed.
Bytes Pixels(IWICBitmapSource* source, UINT bytes_per_pixel, const WICRect* rect = nullptr) {
  UINT width = 0, height = 0;
  source->GetSize(&width, &height);
  const UINT w = rect != nullptr ? rect->Width : width, h = rect != nullptr ? rect->Height : height;
  const UINT row = bytes_per_pixel * w, stride = row + 5;
  Bytes buffer(static_cast<size_t>(stride) * h);
  EXPECT_EQ(source->CopyPixels(rect, stride, static_cast<UINT>(buffer.size()), buffer.data()),
            S_OK);
  Bytes packed;
  for (UINT y = 0; y < h; ++y) {
    packed.insert(packed.end(), buffer.begin() + stride * y, buffer.begin() + stride * y + row);
  }
  return packed;
}

// Checks what WIC's decoder of these bytes gives against the oracle.
void CheckDecoder(IWICBitmapDecoder* decoder, const Bytes& file, const std::string& what) {
  GUID container{};
  ASSERT_EQ(decoder->GetContainerFormat(&container), S_OK) << what;
  EXPECT_TRUE(IsEqualGUID(container, kContainerFormat)) << what << ": another decoder was chosen";
  Com<IWICBitmapFrameDecode> frame;
  ASSERT_EQ(decoder->GetFrame(0, frame.out()), S_OK) << what;
  const oracle::Dimensions size = *oracle::DimensionsOf(file.data(), file.size());
  UINT width = 0, height = 0;
  EXPECT_EQ(frame->GetSize(&width, &height), S_OK);
  EXPECT_EQ(width, static_cast<UINT>(size.width)) << what;
  EXPECT_EQ(height, static_cast<UINT>(size.height)) << what;
  WICPixelFormatGUID format{};
  EXPECT_EQ(frame->GetPixelFormat(&format), S_OK);
  EXPECT_TRUE(IsEqualGUID(format, GUID_WICPixelFormat24bppBGR)) << what;
  const Bytes expected = ExpectedBgr(file);
  EXPECT_EQ(Pixels(frame.p, 3), expected) << what;
  const WICRect corner = {size.width - 1, size.height - 1, 1, 1};
  EXPECT_EQ(Pixels(frame.p, 3, &corner), Bytes(expected.end() - 3, expected.end())) << what;
  const WICRect outside = {0, 0, size.width + 1, 1};
  Bytes buffer(3 * (size.width + 1));
  EXPECT_EQ(frame->CopyPixels(&outside, static_cast<UINT>(buffer.size()),
                              static_cast<UINT>(buffer.size()), buffer.data()),
            E_INVALIDARG)
      << what;
  // WIC's own converter, as programs that draw with 32-bit pixels call it.
  Com<IWICBitmapSource> converted;
  ASSERT_EQ(WICConvertBitmapSource(GUID_WICPixelFormat32bppPBGRA, frame.p, converted.out()), S_OK);
  Bytes with_alpha;
  for (size_t at = 0; at < expected.size(); at += 3) {
    with_alpha.insert(with_alpha.end(), {expected[at], expected[at + 1], expected[at + 2], 255});
  }
  EXPECT_EQ(Pixels(converted.p, 4), with_alpha) << what << ", converted to 32bppPBGRA";
}

class WicDecoder : public testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(TheCodec().Register(), S_OK); }
  static void TearDownTestSuite() { TheCodec().Unregister(); }
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    factory_ = NewFactory();
    ASSERT_NE(factory_, nullptr);
  }
  void TearDown() override {
    factory_->Release();
    CoUninitialize();
  }
  IWICImagingFactory* factory_ = nullptr;
};

const Bytes kPicture = pac_writer::EncodePatternedPac(37, 23);

TEST_F(WicDecoder, IsFoundByItsPatternAloneAndGivesTheOraclesPixels) {
  int index = 0;
  for (const Bytes& file : pac_writer::PicturesToShow()) {
    const std::string what = std::to_string(file.size()) + " bytes";
    // Named .bin: WIC chooses by the pattern, not by the extension.
    TemporaryFile named("lumivar-wic-" + std::to_string(index++) + ".bin", file);
    Com<IWICBitmapDecoder> from_file;
    ASSERT_EQ(factory_->CreateDecoderFromFilename(named.path(), nullptr, GENERIC_READ,
                                                  WICDecodeMetadataCacheOnDemand, from_file.out()),
              S_OK)
        << what;
    CheckDecoder(from_file.p, file, what + " from a file");
    Com<IStream> memory;
    memory.p = SHCreateMemStream(file.data(), static_cast<UINT>(file.size()));
    Com<IWICBitmapDecoder> from_stream;
    ASSERT_EQ(factory_->CreateDecoderFromStream(memory.p, nullptr, WICDecodeMetadataCacheOnDemand,
                                                from_stream.out()),
              S_OK)
        << what;
    CheckDecoder(from_stream.p, file, what + " from a stream");
  }
}

TEST_F(WicDecoder, LeavesOtherFilesToOtherDecodersAndRefusesWhatThePlugInRefuses) {
  // The same bytes without the prefix: a plain bitmap, which WIC's own decoder reads.
  const Bytes bitmap(kPicture.begin() + 8, kPicture.end());
  Com<IStream> plain;
  plain.p = SHCreateMemStream(bitmap.data(), static_cast<UINT>(bitmap.size()));
  Com<IWICBitmapDecoder> bmp;
  ASSERT_EQ(factory_->CreateDecoderFromStream(plain.p, nullptr, WICDecodeMetadataCacheOnDemand,
                                              bmp.out()),
            S_OK);
  GUID container{};
  bmp->GetContainerFormat(&container);
  EXPECT_TRUE(IsEqualGUID(container, GUID_ContainerFormatBmp));
  for (const Bytes& refused :
       {pac_writer::CutTo(kPicture, 33), pac_writer::WithDimensions(kPicture, 65536, 65536),
        pac_writer::WithDimensions(kPicture, 0, 4)}) {
    Com<IStream> stream;
    stream.p = SHCreateMemStream(refused.data(), static_cast<UINT>(refused.size()));
    Com<IWICBitmapDecoder> decoder;
    EXPECT_TRUE(FAILED(factory_->CreateDecoderFromStream(
        stream.p, nullptr, WICDecodeMetadataCacheOnDemand, decoder.out())))
        << refused.size() << " bytes";
  }
}

TEST_F(WicDecoder, IsListedWithItsNameExtensionAndType) {
  Com<IEnumUnknown> components;
  ASSERT_EQ(factory_->CreateComponentEnumerator(WICDecoder, WICComponentEnumerateDefault,
                                                components.out()),
            S_OK);
  bool found = false;
  for (Com<IUnknown> component; components->Next(1, component.out(), nullptr) == S_OK;) {
    Com<IWICBitmapDecoderInfo> info;
    CLSID clsid{};
    if (SUCCEEDED(component->QueryInterface(__uuidof(IWICBitmapDecoderInfo),
                                            reinterpret_cast<void**>(info.out()))) &&
        SUCCEEDED(info->GetCLSID(&clsid)) && IsEqualCLSID(clsid, kDecoderClsid)) {
      wchar_t text[64] = {};
      UINT length = 0;
      info->GetFriendlyName(64, text, &length);
      EXPECT_EQ(std::wstring(text), L"lumivar PAC decoder");
      info->GetFileExtensions(64, text, &length);
      EXPECT_EQ(std::wstring(text), L".pac");
      info->GetMimeTypes(64, text, &length);
      EXPECT_EQ(std::wstring(text), L"image/x-lumivar-pac");
      found = true;
    }
    component.p->Release();
    component.p = nullptr;
  }
  EXPECT_TRUE(found);
}

TEST_F(WicDecoder, AnswersQueryCapabilityWithoutMovingTheStream) {
  Com<IWICBitmapDecoder> decoder;
  ASSERT_EQ(CoCreateInstance(kDecoderClsid, nullptr, CLSCTX_INPROC_SERVER,
                             __uuidof(IWICBitmapDecoder), reinterpret_cast<void**>(decoder.out())),
            S_OK);
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  png.resize(100, 0);
  for (const auto& [file, capability] :
       {std::pair<Bytes, DWORD>{kPicture, WICBitmapDecoderCapabilityCanDecodeAllImages},
        std::pair<Bytes, DWORD>{png, 0}}) {
    Com<IStream> stream;
    stream.p = SHCreateMemStream(file.data(), static_cast<UINT>(file.size()));
    LARGE_INTEGER start;
    start.QuadPart = 5;
    stream->Seek(start, STREAM_SEEK_SET, nullptr);
    DWORD answer = 0xFFFF;
    EXPECT_EQ(decoder->QueryCapability(stream.p, &answer), S_OK);
    EXPECT_EQ(answer, capability);
    LARGE_INTEGER nowhere{};
    ULARGE_INTEGER position{};
    stream->Seek(nowhere, STREAM_SEEK_CUR, &position);
    EXPECT_EQ(position.QuadPart, 5u);
  }
}

// A program whose thread lives in a single-threaded apartment decodes as a multithreaded one does.
TEST_F(WicDecoder, ServesSingleThreadedApartmentsToo) {
  Bytes pixels;
  std::thread single([&pixels] {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    {
      Com<IWICImagingFactory> factory;
      factory.p = NewFactory();
      Com<IStream> stream;
      stream.p = SHCreateMemStream(kPicture.data(), static_cast<UINT>(kPicture.size()));
      Com<IWICBitmapDecoder> decoder;
      Com<IWICBitmapFrameDecode> frame;
      if (factory.p != nullptr &&
          SUCCEEDED(factory->CreateDecoderFromStream(
              stream.p, nullptr, WICDecodeMetadataCacheOnDemand, decoder.out())) &&
          SUCCEEDED(decoder->GetFrame(0, frame.out()))) {
        pixels = Pixels(frame.p, 3);
      }
    }
    CoUninitialize();
  });
  single.join();
  EXPECT_EQ(pixels, ExpectedBgr(kPicture));
}

// A stream as a network share or an archive gives one: a few bytes a read, or failing.
class HostileStream final : public IStream {
 public:
  enum class Fault { kByteAtATime, kReadFails, kSeekFails };
  HostileStream(const Bytes& bytes, Fault fault) : bytes_(bytes), fault_(fault) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (!IsEqualIID(riid, __uuidof(IUnknown)) && !IsEqualIID(riid, __uuidof(IStream)) &&
        !IsEqualIID(riid, __uuidof(ISequentialStream))) {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    *object = this;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override { return --references_; }
  HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG size, ULONG* got) override {
    if (fault_ == Fault::kReadFails && position_ >= oracle::kPixelAreaOffset) {
      return STG_E_READFAULT;
    }
    ULONG count = static_cast<ULONG>(
        std::min<uint64_t>(size, position_ < bytes_.size() ? bytes_.size() - position_ : 0));
    if (fault_ == Fault::kByteAtATime) {
      count = std::min<ULONG>(count, 1);
    }
    std::copy_n(
        bytes_.begin() + static_cast<ptrdiff_t>(std::min<uint64_t>(position_, bytes_.size())),
        count, static_cast<uint8_t*>(buffer));
    position_ += count;
    if (got != nullptr) {
      *got = count;
    }
    return count == size ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG*) override {
    return STG_E_ACCESSDENIED;
  }
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* to) override {
    if (fault_ == Fault::kSeekFails && move.QuadPart != 0) {
      return STG_E_SEEKERROR;
    }
    const int64_t base = origin == STREAM_SEEK_SET   ? 0
                         : origin == STREAM_SEEK_CUR ? static_cast<int64_t>(position_)
                                                     : static_cast<int64_t>(bytes_.size());
    position_ = static_cast<uint64_t>(base + move.QuadPart);
    if (to != nullptr) {
      to->QuadPart = position_;
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return STG_E_ACCESSDENIED; }
  HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*,
                                   ULARGE_INTEGER*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD) override {
    *stat = {};
    stat->type = STGTY_STREAM;
    stat->cbSize.QuadPart = uint64_t{1} << 40;  // a size it does not have
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }

 private:
  const Bytes& bytes_;
  Fault fault_;
  uint64_t position_ = 0;
  ULONG references_ = 1;
};

TEST_F(WicDecoder, GivesAnErrorNeverACrashForStreamsThatFailOrLie) {
  using Fault = HostileStream::Fault;
  Com<IWICBitmapDecoder> decoder;
  ASSERT_EQ(CoCreateInstance(kDecoderClsid, nullptr, CLSCTX_INPROC_SERVER,
                             __uuidof(IWICBitmapDecoder), reinterpret_cast<void**>(decoder.out())),
            S_OK);
  // A byte at a time, and claiming a terabyte: the picture still comes whole.
  HostileStream slow(kPicture, Fault::kByteAtATime);
  ASSERT_EQ(decoder->Initialize(&slow, WICDecodeMetadataCacheOnDemand), S_OK);
  Com<IWICBitmapFrameDecode> frame;
  ASSERT_EQ(decoder->GetFrame(0, frame.out()), S_OK);
  EXPECT_EQ(Pixels(frame.p, 3), ExpectedBgr(kPicture));
  // Reads of the pixels fail: the copy says so.
  for (Fault fault : {Fault::kReadFails, Fault::kSeekFails}) {
    Com<IWICBitmapDecoder> failing;
    CoCreateInstance(kDecoderClsid, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IWICBitmapDecoder),
                     reinterpret_cast<void**>(failing.out()));
    HostileStream stream(kPicture, fault);
    const HRESULT initialized = failing->Initialize(&stream, WICDecodeMetadataCacheOnDemand);
    if (FAILED(initialized)) {
      EXPECT_EQ(initialized, WINCODEC_ERR_STREAMREAD);
      continue;
    }
    Com<IWICBitmapFrameDecode> failing_frame;
    ASSERT_EQ(failing->GetFrame(0, failing_frame.out()), S_OK);
    Bytes buffer(3 * 37 * 23);
    EXPECT_EQ(
        failing_frame->CopyPixels(nullptr, 3 * 37, static_cast<UINT>(buffer.size()), buffer.data()),
        WINCODEC_ERR_STREAMREAD);
  }
}

// The thumbnail of these bytes that the provider gives at this size, as RGB rows top first, and
// its size; empty where it gives none. Asked from a single-threaded apartment, as Explorer's
// thumbnail cache asks, the provider's registered threading model.
Bytes ThumbnailInThisApartment(const Bytes& file, UINT side, LONG& width, LONG& height) {
  Com<IInitializeWithStream> initialize;
  Com<IThumbnailProvider> provider;
  Com<IStream> stream;
  stream.p = SHCreateMemStream(file.data(), static_cast<UINT>(file.size()));
  HBITMAP bitmap = nullptr;
  WTS_ALPHATYPE alpha = WTSAT_UNKNOWN;
  if (FAILED(CoCreateInstance(kThumbnailProviderClsid, nullptr, CLSCTX_INPROC_SERVER,
                              __uuidof(IInitializeWithStream),
                              reinterpret_cast<void**>(initialize.out()))) ||
      FAILED(initialize->Initialize(stream.p, STGM_READ)) ||
      FAILED(initialize->QueryInterface(__uuidof(IThumbnailProvider),
                                        reinterpret_cast<void**>(provider.out()))) ||
      FAILED(provider->GetThumbnail(side, &bitmap, &alpha))) {
    return {};
  }
  DIBSECTION section{};
  GetObjectW(bitmap, sizeof section, &section);
  width = section.dsBm.bmWidth;
  height = section.dsBm.bmHeight;  // positive, whatever the order of the rows
  EXPECT_EQ(section.dsBm.bmBitsPixel, 32);
  EXPECT_EQ(alpha, WTSAT_RGB);
  Bytes rgb;
  const auto* bits = static_cast<const uint8_t*>(section.dsBm.bmBits);
  for (LONG at = 0; at < width * height; ++at) {
    rgb.insert(rgb.end(), {bits[4 * at + 2], bits[4 * at + 1], bits[4 * at]});
  }
  DeleteObject(bitmap);
  return rgb;
}

Bytes Thumbnail(const Bytes& file, UINT side, LONG& width, LONG& height) {
  Bytes rgb;
  std::thread apartment([&] {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    rgb = ThumbnailInThisApartment(file, side, width, height);
    CoUninitialize();
  });
  apartment.join();
  return rgb;
}

// A thumbnail at the size asked, proportions kept, never larger than the picture: the oracle's
// picture reduced (each pixel its box's average), a file cut short with black rows, and a header
// that claims 26000 x 26000 pixels and holds none at once and all black.
TEST_F(WicDecoder, GivesThumbnailsOfTheOraclesPictureAtTheSizeAsked) {
  const Bytes cut =
      pac_writer::CutTo(kPicture, oracle::kPixelAreaOffset + 12 * oracle::RowStride(37) + 50);
  const Bytes header = pac_writer::CutTo(pac_writer::WithDimensions(kPicture, 26000, 26000),
                                         oracle::kPixelAreaOffset);
  const struct {
    const Bytes& file;
    UINT side;
    LONG width, height;
  } cases[] = {{kPicture, 16, 16, 9},   {kPicture, 10, 10, 6}, {kPicture, 37, 37, 23},
               {kPicture, 100, 37, 23}, {cut, 12, 12, 7},      {header, 96, 96, 96}};
  for (const auto& c : cases) {
    const oracle::Dimensions size = *oracle::DimensionsOf(c.file.data(), c.file.size());
    LONG width = 0, height = 0;
    const Bytes thumbnail = Thumbnail(c.file, c.side, width, height);
    const std::string what = std::to_string(c.file.size()) + " bytes at " + std::to_string(c.side);
    ASSERT_FALSE(thumbnail.empty()) << what;
    EXPECT_EQ(width, c.width) << what;
    EXPECT_EQ(height, c.height) << what;
    if (size.width * size.height > 4096) {
      EXPECT_EQ(thumbnail, Bytes(thumbnail.size(), 0)) << what;
      continue;
    }
    const Bytes rgb = *oracle::ExpectedRgb(c.file);
    EXPECT_EQ(thumbnail, width == size.width && height == size.height
                             ? rgb
                             : oracle::ReducedRgb(rgb, size, width, height))
        << what;
  }
  LONG width = 0, height = 0;
  EXPECT_TRUE(Thumbnail(pac_writer::CutTo(kPicture, 20), 16, width, height).empty());
}

// Every input the fuzz targets have kept, of every target, through WIC and the thumbnail
// provider: each an HRESULT, never a crash, and a picture wherever this codec takes one (WIC's
// own decoders may refuse a file of theirs cut short, a bitmap among them).
TEST_F(WicDecoder, TakesEveryFuzzInputWithoutACrash) {
  size_t inputs = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(FUZZ_REGRESSIONS)) {
    if (!entry.is_regular_file()) {
      continue;
    }
    std::ifstream in(entry.path(), std::ios::binary);
    const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string what = entry.path().filename().string();
    Com<IStream> stream;
    stream.p = SHCreateMemStream(file.data(), static_cast<UINT>(file.size()));
    Com<IWICBitmapDecoder> decoder;
    Com<IWICBitmapFrameDecode> frame;
    UINT width = 0, height = 0;
    GUID container{};
    if (SUCCEEDED(factory_->CreateDecoderFromStream(
            stream.p, nullptr, WICDecodeMetadataCacheOnDemand, decoder.out())) &&
        SUCCEEDED(decoder->GetContainerFormat(&container)) &&
        SUCCEEDED(decoder->GetFrame(0, frame.out())) &&
        SUCCEEDED(frame->GetSize(&width, &height)) && uint64_t{width} * height <= 1 << 20) {
      Bytes pixels(3 * size_t{width} * height);
      const HRESULT copied =
          frame->CopyPixels(nullptr, 3 * width, static_cast<UINT>(pixels.size()), pixels.data());
      if (IsEqualGUID(container, kContainerFormat)) {
        EXPECT_EQ(copied, S_OK) << what;
      }
    }
    LONG thumbnail_width = 0, thumbnail_height = 0;
    Thumbnail(file, 32, thumbnail_width, thumbnail_height);
    ++inputs;
  }
  EXPECT_GT(inputs, 10u);
}

// Registering adds the class and the decoder category's instance in this width's view alone;
// unregistering removes exactly them, and the category stays.
TEST(WicRegistration, RemovesExactlyWhatItAdded) {
  const Codec& codec = TheCodec();
  ASSERT_NE(codec.module, nullptr) << WIC_DLL_PATH;
  ASSERT_EQ(codec.Register(), S_OK);
  for (const std::wstring& key :
       {kClassKey, kClassKey + L"\\InprocServer32", kClassKey + L"\\Patterns\\0",
        kClassKey + L"\\Formats\\{6FDDC324-4E03-4BFE-B185-3D77768DC90C}", kInstanceKey}) {
    EXPECT_TRUE(KeyExists(key)) << std::string(key.begin(), key.end());
  }
  EXPECT_FALSE(KeyExists(kClassKey, kOtherView)) << "registered in the other width's view too";
  wchar_t model[16] = {};
  DWORD size = sizeof model;
  EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE,
                         (L"Software\\Classes\\" + kClassKey + L"\\InprocServer32").c_str(),
                         L"ThreadingModel", RRF_RT_REG_SZ, nullptr, model, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(std::wstring(model), L"Both");
  ASSERT_EQ(codec.Unregister(), S_OK);
  EXPECT_FALSE(KeyExists(kClassKey));
  EXPECT_FALSE(KeyExists(kInstanceKey));
  EXPECT_TRUE(KeyExists(L"CLSID\\{7ED96837-96F0-4812-B211-F13C24117ED3}\\Instance"));
  EXPECT_FALSE(KeyExists(L".pac"));
  EXPECT_EQ(codec.Unregister(), S_OK) << "twice: nothing left to remove is no failure";
}

// regsvr32 /n /i:user: the same entries for the user alone, below HKCU, none for all users; and
// removed again, .pac and all, with no empty key left behind. (Wine's WIC and COM do not read
// HKCU's classes, so that programs find the codec there is untested.)
TEST(WicRegistration, RegistersForOneUserWithoutAdministratorRights) {
  const Codec& codec = TheCodec();
  ASSERT_EQ(codec.Install(true, L"user"), S_OK);
  for (const std::wstring& key :
       {kClassKey + L"\\InprocServer32", kInstanceKey, std::wstring(L".pac\\ShellEx")}) {
    EXPECT_TRUE(KeyExists(key, 0, HKEY_CURRENT_USER)) << std::string(key.begin(), key.end());
  }
  EXPECT_FALSE(KeyExists(kClassKey)) << "registered for all users";
  ASSERT_EQ(codec.Install(false, L"User"), S_OK);
  EXPECT_FALSE(KeyExists(kClassKey, 0, HKEY_CURRENT_USER));
  EXPECT_FALSE(KeyExists(kInstanceKey, 0, HKEY_CURRENT_USER));
  EXPECT_FALSE(KeyExists(L".pac", 0, HKEY_CURRENT_USER));
}

// A registry value below HKLM\Software\Classes, as text; empty where there is none.
std::wstring Text(const std::wstring& path, const wchar_t* name) {
  wchar_t value[128] = {};
  DWORD size = sizeof value;
  RegGetValueW(HKEY_LOCAL_MACHINE, (L"Software\\Classes\\" + path).c_str(), name, RRF_RT_REG_SZ,
               nullptr, value, &size);
  return value;
}

// .pac's entries are one for both widths: they stay while the other width is registered (its
// class in the other view), and a user's own value in .pac outlives the codec.
TEST(WicRegistration, KeepsWhatTheWidthsShareWhileEitherIsRegistered) {
  const Codec& codec = TheCodec();
  const std::wstring handler = L".pac\\ShellEx\\{E357FCCD-A995-4576-B01F-234630154E96}";
  ASSERT_EQ(codec.Register(), S_OK);
  EXPECT_EQ(Text(L".pac", L"PerceivedType"), L"image");
  EXPECT_EQ(Text(L".pac", L"Content Type"), L"image/x-lumivar-pac");
  EXPECT_EQ(Text(handler, nullptr), TextOf(kThumbnailProviderClsid));
  EXPECT_EQ(Text(L"CLSID\\" + TextOf(kThumbnailProviderClsid) + L"\\InprocServer32", nullptr),
            Text(kClassKey + L"\\InprocServer32", nullptr));

  // The other width, registered: its decoder's class in its view.
  HKEY other = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (L"Software\\Classes\\" + kClassKey).c_str(), 0,
                            nullptr, 0, KEY_WRITE | kOtherView, nullptr, &other, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(other);
  ASSERT_EQ(codec.Unregister(), S_OK);
  EXPECT_EQ(Text(handler, nullptr), TextOf(kThumbnailProviderClsid))
      << "taken from the other width";
  EXPECT_EQ(Text(L".pac", L"Content Type"), L"image/x-lumivar-pac");
  EXPECT_EQ(RegDeleteKeyExW(HKEY_LOCAL_MACHINE, (L"Software\\Classes\\" + kClassKey).c_str(),
                            kOtherView, 0),
            ERROR_SUCCESS);

  // A user's own association of .pac, there before and after.
  HKEY extension = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Classes\\.pac", 0, nullptr, 0,
                            KEY_WRITE, nullptr, &extension, nullptr),
            ERROR_SUCCESS);
  const wchar_t program[] = L"SomeViewer.Picture";
  RegSetValueExW(extension, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(program),
                 sizeof program);
  RegCloseKey(extension);
  ASSERT_EQ(codec.Register(), S_OK);
  ASSERT_EQ(codec.Unregister(), S_OK);
  EXPECT_EQ(Text(L".pac", nullptr), program);
  EXPECT_EQ(Text(L".pac", L"PerceivedType"), L"");
  EXPECT_FALSE(KeyExists(L".pac\\ShellEx"));
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\Classes\\.pac");
}

}  // namespace
