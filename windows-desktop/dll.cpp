// lumivar-wic.dll's entry points: the class objects of the decoder and of the thumbnail
// provider, whether the DLL may be unloaded, and its registration, for all users or for one, as
// COM and regsvr32 call them.
// No C runtime: DllMain is the entry point.
#include <windows.h>

#include "windows-desktop/com_objects.h"
#include "windows-desktop/decoder.h"
#include "windows-desktop/guids.h"
#include "windows-desktop/registration.h"
#include "windows-desktop/thumbnail_provider.h"

namespace windows_desktop {
namespace {

HMODULE this_module = nullptr;
LONG module_references = 0;

// The class object of one of the DLL's classes: static, counted as a lock while COM holds it.
class ClassFactory final : public IClassFactory {
 public:
  using Creator = HRESULT (*)(REFIID riid, void** object);
  constexpr explicit ClassFactory(Creator create) : create_(create) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) {
      return E_POINTER;
    }
    *object = nullptr;
    if (!IsEqualIID(riid, __uuidof(IUnknown)) && !IsEqualIID(riid, __uuidof(IClassFactory))) {
      return E_NOINTERFACE;
    }
    AddRef();
    *object = this;
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override {
    AddModuleReference();
    return 2;
  }
  ULONG STDMETHODCALLTYPE Release() override {
    ReleaseModuleReference();
    return 1;
  }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    if (object == nullptr) {
      return E_POINTER;
    }
    *object = nullptr;
    return outer != nullptr ? CLASS_E_NOAGGREGATION : create_(riid, object);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    lock ? AddModuleReference() : ReleaseModuleReference();
    return S_OK;
  }

 private:
  Creator create_;
};

ClassFactory decoder_factory(CreateDecoder);
ClassFactory thumbnail_provider_factory(CreateThumbnailProvider);

}  // namespace

void AddModuleReference() {
  InterlockedIncrement(&module_references);
}

void ReleaseModuleReference() {
  InterlockedDecrement(&module_references);
}

bool ModuleInUse() {
  return InterlockedCompareExchange(&module_references, 0, 0) != 0;
}

}  // namespace windows_desktop

extern "C" {

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    windows_desktop::this_module = module;
    DisableThreadLibraryCalls(module);
  }
  return TRUE;
}

HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
  if (object == nullptr) {
    return E_POINTER;
  }
  *object = nullptr;
  if (IsEqualCLSID(clsid, windows_desktop::kDecoderClsid)) {
    return windows_desktop::decoder_factory.QueryInterface(riid, object);
  }
  if (IsEqualCLSID(clsid, windows_desktop::kThumbnailProviderClsid)) {
    return windows_desktop::thumbnail_provider_factory.QueryInterface(riid, object);
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT WINAPI DllCanUnloadNow() {
  return windows_desktop::ModuleInUse() ? S_FALSE : S_OK;
}

HRESULT WINAPI DllRegisterServer() {
  return windows_desktop::RegisterCodec(windows_desktop::this_module,
                                        windows_desktop::Scope::kAllUsers);
}

HRESULT WINAPI DllUnregisterServer() {
  return windows_desktop::UnregisterCodec(windows_desktop::Scope::kAllUsers);
}

// regsvr32 /n /i:user (and /u /n /i:user): for the user running it alone, without administrator
// rights; any other command line, for all users.
HRESULT WINAPI DllInstall(BOOL install, LPCWSTR command_line) {
  const wchar_t* user = L"user";
  const wchar_t* given = command_line != nullptr ? command_line : L"";
  while (*given != 0 && (*given | 0x20) == *user) {
    ++given;
    ++user;
  }
  const windows_desktop::Scope scope = *given == 0 && *user == 0
                                           ? windows_desktop::Scope::kCurrentUser
                                           : windows_desktop::Scope::kAllUsers;
  return install ? windows_desktop::RegisterCodec(windows_desktop::this_module, scope)
                 : windows_desktop::UnregisterCodec(scope);
}

// Called where a pure virtual function is; none is, but the interfaces' vtables name it.
void __cxa_pure_virtual() {
  __builtin_trap();
}

}  // extern "C"
