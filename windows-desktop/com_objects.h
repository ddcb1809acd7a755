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

// The reference count of one object, which keeps the module loaded while it lives.
class ReferenceCount {
 public:
  ReferenceCount() { AddModuleReference(); }
  ~ReferenceCount() { ReleaseModuleReference(); }
  ReferenceCount(const ReferenceCount&) = delete;
  ReferenceCount& operator=(const ReferenceCount&) = delete;

  ULONG Add() { return static_cast<ULONG>(InterlockedIncrement(&count_)); }
  ULONG Release() { return static_cast<ULONG>(InterlockedDecrement(&count_)); }

 private:
  LONG count_ = 1;
};

}  // namespace windows_desktop
