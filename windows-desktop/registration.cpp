/*
 * Writes and removes the registry entries that let programs find the decoder and the thumbnail
 * provider, under Software\Classes of HKLM or HKCU as the scope picks. KeyPath joins a key's path,
 * and Key creates that key and chains value writes that stop at the first failure. RegisterCodec
 * runs its steps in order, each only while all steps before it succeeded. UnregisterCodec deletes
 * the classes' trees outright. It touches .pac's values and keys only where the other width has no
 * decoder class, and only while they still hold what registering wrote.
 */
#include "windows-desktop/registration.h"

#include <objbase.h>

#include <initializer_list>

#include "windows-desktop/guids.h"

namespace windows_desktop {
namespace {

constexpr wchar_t kName[] = L"lumivar PAC decoder";
constexpr wchar_t kProviderName[] = L"lumivar PAC thumbnail provider";
// Unregistering deletes .pac's values only while they still equal these constants, so a value that
// another program has changed since registering stays in place.
constexpr wchar_t kExtension[] = L".pac";
constexpr wchar_t kContentType[] = L"image/x-lumivar-pac";
constexpr wchar_t kPerceivedType[] = L"image";
// The shell's key of thumbnail handlers under an extension: IThumbnailProvider's IID.
constexpr wchar_t kThumbnailHandlers[] = L"{E357FCCD-A995-4576-B01F-234630154E96}";
// The category of WIC's bitmap decoders, whose instances WIC enumerates.
constexpr wchar_t kDecoderCategory[] = L"{7ED96837-96F0-4812-B211-F13C24117ED3}";
// The one pixel format the decoder lists; registering makes it an empty subkey of the class's
// Formats key.
constexpr wchar_t kPixelFormat24bppBgr[] = L"{6FDDC324-4E03-4BFE-B185-3D77768DC90C}";

// The pattern WIC matches a stream against, from byte 8: "BM", twelve bytes of any value, and 40,
// the info header's size, as a little-endian 32-bit number.
constexpr DWORD kPatternPosition = 8;
constexpr BYTE kPattern[] = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 40, 0, 0, 0};
constexpr BYTE kMask[] = {0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
// Registering writes Length as sizeof kPattern, 18 bytes, and the mask applies byte for byte, so
// the two arrays must stay the same length.
static_assert(sizeof kPattern == sizeof kMask);

// "{...}" of a GUID.
struct GuidText {
  // 39 wide characters hold the 38 characters of a braced GUID plus the terminator; the text
  // serves both as a key name and as a value.
  explicit GuidText(REFGUID guid) { StringFromGUID2(guid, text, 39); }
  wchar_t text[39];
};

// A path below ROOT\Software\Classes (HKLM for all users, HKCU for one), joined from its parts.
class KeyPath {
 public:
  explicit KeyPath(HKEY root) : root_(root) {}
  HKEY root() const { return root_; }
  // Each part adds a backslash and its text, and the first part also puts Software\Classes before
  // it: KeyPath(root) / L"CLSID" / L"{X}" gives Software\Classes\CLSID\{X}. The path grows in
  // place, so a KeyPath names one key.
  KeyPath& operator/(const wchar_t* part) {
    Append(length_ == 0 ? L"Software\\Classes" : L"");
    Append(L"\\");
    Append(part);
    return *this;
  }
  const wchar_t* text() const { return text_; }

 private:
  void Append(const wchar_t* part) {
    // Copies only while there is room for the terminator, so text_ is always terminated and a path
    // beyond 255 characters in total is cut off there.
    for (; *part != 0 && length_ + 1 < kLongest; ++part) {
      text_[length_++] = *part;
    }
    text_[length_] = 0;
  }
  static constexpr size_t kLongest = 256;
  HKEY root_;
  wchar_t text_[kLongest] = {};
  size_t length_ = 0;
};

size_t Length(const wchar_t* text) {
  size_t length = 0;
  while (text[length] != 0) {
    ++length;
  }
  return length;
}

// A key made (or opened) for writing, closed when it goes.
class Key {
 public:
  explicit Key(const KeyPath& path) {
    // Creates the key and any missing parents, or opens it where it exists. result_ keeps the
    // outcome, and the destructor closes key_ only when that succeeded.
    result_ = RegCreateKeyExW(path.root(), path.text(), 0, nullptr, 0, KEY_WRITE, nullptr, &key_,
                              nullptr);
  }
  ~Key() {
    if (result_ == ERROR_SUCCESS) {
      RegCloseKey(key_);
    }
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;

  Key& Text(const wchar_t* name, const wchar_t* value) {
    // The size counts the terminator, in bytes: "abc" gives (3 + 1) * 2 = 8.
    return Set(name, REG_SZ, value, static_cast<DWORD>((Length(value) + 1) * sizeof(wchar_t)));
  }
  Key& Number(const wchar_t* name, DWORD value) {
    return Set(name, REG_DWORD, &value, sizeof value);
  }
  Key& Binary(const wchar_t* name, const BYTE* value, DWORD size) {
    return Set(name, REG_BINARY, value, size);
  }
  LONG result() const { return result_; }

 private:
  // Writes only while every earlier step has succeeded, so a chain of Text, Number and Binary
  // calls stops at its first failure, and result() reports that failure.
  Key& Set(const wchar_t* name, DWORD type, const void* value, DWORD size) {
    if (result_ == ERROR_SUCCESS) {
      result_ = RegSetValueExW(key_, name, 0, type, static_cast<const BYTE*>(value), size);
    }
    return *this;
  }
  HKEY key_ = nullptr;
  LONG result_;
};

LONG DeleteTree(const KeyPath& path) {
  const LONG result = RegDeleteTreeW(path.root(), path.text());
  // A tree that is already gone counts as removed, so unregistering something never registered, or
  // unregistering twice, succeeds.
  return result == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : result;
}

// Whether the text value of a key is this, in this width's view.
bool HasText(const KeyPath& path, const wchar_t* name, const wchar_t* text) {
  // RRF_RT_REG_SZ makes a value of another type fail, and a value too long for 64 characters fails
  // as well; either counts as not ours.
  wchar_t value[64] = {};
  DWORD size = sizeof value;
  if (RegGetValueW(path.root(), path.text(), name, RRF_RT_REG_SZ, nullptr, value, &size) !=
      ERROR_SUCCESS) {
    return false;
  }
  const wchar_t* a = value;
  // Walks both texts while they agree; they are equal only where both end at the same place.
  for (; *a != 0 && *a == *text; ++a, ++text) {
  }
  return *a == 0 && *text == 0;
}

// Removes a value where it is still what registering set.
void DeleteOurValue(const KeyPath& path, const wchar_t* name, const wchar_t* text) {
  HKEY key = nullptr;
  if (HasText(path, name, text) &&
      RegOpenKeyExW(path.root(), path.text(), 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
    RegDeleteValueW(key, name);
    RegCloseKey(key);
  }
}

// Removes a key where nothing is left in it: no value, no subkey.
void DeleteIfEmpty(const KeyPath& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(path.root(), path.text(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return;
  }
  // Counts are taken after the inner keys are dealt with, which is why UnregisterCodec empties the
  // handler key before ShellEx, and ShellEx before .pac.
  DWORD subkeys = 0, values = 0;
  const LONG queried = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr,
                                        &values, nullptr, nullptr, nullptr, nullptr);
  RegCloseKey(key);
  if (queried == ERROR_SUCCESS && subkeys == 0 && values == 0) {
    RegDeleteKeyW(path.root(), path.text());
  }
}

// Whether the other width's codec is registered: its class in the other registry view. On a
// system of one width there is no other view, and the key asked for is this width's own.
bool OtherWidthRegistered(HKEY root, const wchar_t* decoder) {
  // A 64-bit build looks in the 32-bit view, and a 32-bit build looks in the 64-bit view.
  const REGSAM other_view = sizeof(void*) == 8 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
  KeyPath path(root);
  path / L"CLSID" / decoder;
  HKEY key = nullptr;
  if (RegOpenKeyExW(path.root(), path.text(), 0, KEY_READ | other_view, &key) != ERROR_SUCCESS) {
    return false;
  }
  RegCloseKey(key);
  return true;
}

// A class's server: this DLL, called in the threading model given.
LONG RegisterServer(KeyPath& class_key, const wchar_t* path, const wchar_t* threading_model) {
  // Extends the caller's class_key in place to InprocServer32, whose default value is the DLL's
  // path.
  return Key(class_key / L"InprocServer32")
      .Text(nullptr, path)
      .Text(L"ThreadingModel", threading_model)
      .result();
}

HKEY RootOf(Scope scope) {
  return scope == Scope::kAllUsers ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

}  // namespace

HRESULT RegisterCodec(HMODULE module, Scope scope) {
  const HKEY root = RootOf(scope);
  wchar_t path[MAX_PATH + 1] = {};
  // GetModuleFileNameW fills the whole buffer and returns its size when the path is cut short. A
  // length above MAX_PATH therefore means a truncated path, and nothing is written.
  const DWORD length = GetModuleFileNameW(module, path, MAX_PATH + 1);
  if (length == 0 || length > MAX_PATH) {
    return E_FAIL;
  }
  const GuidText decoder(kDecoderClsid), container(kContainerFormat), vendor(kVendor);
  LONG result = Key(KeyPath(root) / L"CLSID" / decoder.text)
                    .Text(nullptr, kName)
                    .Text(L"FriendlyName", kName)
                    .Text(L"Author", L"The lumivar developers")
                    .Text(L"Vendor", vendor.text)
                    .Text(L"ContainerFormat", container.text)
                    .Text(L"Version", LUMIVAR_VERSION_W)
                    .Text(L"SpecVersion", L"1.0.0.0")
                    .Text(L"MimeTypes", L"image/x-lumivar-pac")
                    .Text(L"FileExtensions", L".pac")
                    .Number(L"SupportsAnimation", 0)
                    .Number(L"SupportChromakey", 0)
                    .Number(L"SupportLossless", 1)
                    .Number(L"SupportMultiframe", 0)
                    .result();
  // Both: called from any apartment, as multithreaded WIC programs call it.
  if (result == ERROR_SUCCESS) {
    // Creating InprocServer32 needs the class key made just above, so this step runs after it.
    result = RegisterServer(KeyPath(root) / L"CLSID" / decoder.text, path, L"Both");
  }
  if (result == ERROR_SUCCESS) {
    result =
        Key(KeyPath(root) / L"CLSID" / decoder.text / L"Formats" / kPixelFormat24bppBgr).result();
  }
  if (result == ERROR_SUCCESS) {
    result = Key(KeyPath(root) / L"CLSID" / decoder.text / L"Patterns" / L"0")
                 .Number(L"Position", kPatternPosition)
                 .Number(L"Length", sizeof kPattern)
                 .Binary(L"Pattern", kPattern, sizeof kPattern)
                 .Binary(L"Mask", kMask, sizeof kMask)
                 .Number(L"EndOfStream", 0)
                 .result();
  }
  if (result == ERROR_SUCCESS) {
    // The category's Instance entry points back at the decoder class written above, through its
    // CLSID value.
    result = Key(KeyPath(root) / L"CLSID" / kDecoderCategory / L"Instance" / decoder.text)
                 .Text(L"CLSID", decoder.text)
                 .Text(L"FriendlyName", kName)
                 .result();
  }
  const GuidText provider(kThumbnailProviderClsid);
  if (result == ERROR_SUCCESS) {
    result = Key(KeyPath(root) / L"CLSID" / provider.text).Text(nullptr, kProviderName).result();
  }
  if (result == ERROR_SUCCESS) {
    result = RegisterServer(KeyPath(root) / L"CLSID" / provider.text, path, L"Apartment");
  }
  if (result == ERROR_SUCCESS) {
    result = Key(KeyPath(root) / kExtension)
                 .Text(L"PerceivedType", kPerceivedType)
                 .Text(L"Content Type", kContentType)
                 .result();
  }
  if (result == ERROR_SUCCESS) {
    // The handler's default value is the provider's class text, which is the value unregistering
    // compares before deleting it.
    result = Key(KeyPath(root) / kExtension / L"ShellEx" / kThumbnailHandlers)
                 .Text(nullptr, provider.text)
                 .result();
  }
  if (result != ERROR_SUCCESS) {
    // Runs with every key made so far still in place. It also removes any earlier registration of
    // the same classes in this scope.
    UnregisterCodec(scope);  // nothing half made is left
    return HRESULT_FROM_WIN32(static_cast<DWORD>(result));
  }
  return S_OK;
}

HRESULT UnregisterCodec(Scope scope) {
  const HKEY root = RootOf(scope);
  const GuidText decoder(kDecoderClsid), provider(kThumbnailProviderClsid);
  LONG result = ERROR_SUCCESS;
  // The three deletions run in the braced list, left to right, before the loop starts, so each is
  // tried even after one fails. The loop then keeps the first failure as the result.
  for (const LONG deleted :
       {DeleteTree(KeyPath(root) / L"CLSID" / kDecoderCategory / L"Instance" / decoder.text),
        DeleteTree(KeyPath(root) / L"CLSID" / decoder.text),
        DeleteTree(KeyPath(root) / L"CLSID" / provider.text)}) {
    result = result != ERROR_SUCCESS ? result : deleted;
  }
  // Only the decoder class is checked: where it exists in the other view, .pac and its handler are
  // left whole.
  if (!OtherWidthRegistered(root, decoder.text)) {
    DeleteOurValue(KeyPath(root) / kExtension / L"ShellEx" / kThumbnailHandlers, nullptr,
                   provider.text);
    DeleteIfEmpty(KeyPath(root) / kExtension / L"ShellEx" / kThumbnailHandlers);
    DeleteIfEmpty(KeyPath(root) / kExtension / L"ShellEx");
    DeleteOurValue(KeyPath(root) / kExtension, L"PerceivedType", kPerceivedType);
    DeleteOurValue(KeyPath(root) / kExtension, L"Content Type", kContentType);
    DeleteIfEmpty(KeyPath(root) / kExtension);
  }
  return result == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(result));
}

}  // namespace windows_desktop
