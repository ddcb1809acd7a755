// What the codec's COM objects share, with no C runtime beneath them: objects made on the
// process heap, and the count of those alive and of the locks held, which DllCanUnloadNow reads.
#pragma once

#include <windows.h>

#include <new>
#include <utility>

namespace windows_desktop {

// Objects and server locks alive: the DLL stays loaded while any is.
void AddModuleReference();
void ReleaseModuleReference();
bool ModuleInUse();

// An object of type T on the process heap; null where the memory is lacking.
template <typename T, typename... Arguments>
T* Make(Arguments&&... arguments) {
  void* memory = HeapAlloc(GetProcessHeap(), 0, sizeof(T));
  return memory != nullptr ? new (memory) T(std::forward<Arguments>(arguments)...) : nullptr;
}

template <typename T>
void Destroy(T* object) {
  object->~T();
  HeapFree(GetProcessHeap(), 0, object);
}

// The references to an object of class Derived, made with Make: it starts with one, and the last
// one released destroys it. Each such object keeps the module loaded while it lives.
template <typename Derived>
class Shared {
 public:
  Shared() { AddModuleReference(); }
  ~Shared() { ReleaseModuleReference(); }
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;

  ULONG AddReference() { return static_cast<ULONG>(InterlockedIncrement(&count_)); }
  ULONG ReleaseReference() {
    const auto left = static_cast<ULONG>(InterlockedDecrement(&count_));
    if (left == 0) {
      Destroy(static_cast<Derived*>(this));
    }
    return left;
  }

 private:
  LONG count_ = 1;
};

// A COM object of class Derived implementing Interfaces: IUnknown's reference counting, once for
// all of them; Derived answers QueryInterface.
template <typename Derived, typename... Interfaces>
class ComObject : public Interfaces..., public Shared<Derived> {
 public:
  ULONG STDMETHODCALLTYPE AddRef() override { return this->AddReference(); }
  ULONG STDMETHODCALLTYPE Release() override { return this->ReleaseReference(); }
};

// A new object of class T, asked for its interface riid; it lives as long as that reference.
template <typename T>
HRESULT CreateObject(REFIID riid, void** object) {
  T* made = Make<T>();
  if (made == nullptr) {
    return E_OUTOFMEMORY;
  }
  const HRESULT result = made->QueryInterface(riid, object);
  made->Release();
  return result;
}

}  // namespace windows_desktop
