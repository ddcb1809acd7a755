/*
 * Opens files and releases and locks handed-over blocks as a host would: Windows handles and the
 * local heap on Windows, descriptors and malloc's heap elsewhere.
 */
#include "loader/host_services.h"

#if defined(_WIN32)
#include <windows.h>

#include "loader/utf16.h"
#else
#include <fcntl.h>
#include <unistd.h>

#include <malloc.h>

#include <cstdlib>

#include "common/descriptors.h"
#endif

namespace host_services {

#if defined(_WIN32)
uintptr_t OpenFileHandle(const std::string& path) {
  const HANDLE file = CreateFileW(utf16::FromUtf8(path).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // INVALID_HANDLE_VALUE becomes 0, the value that means no handle.
  return file == INVALID_HANDLE_VALUE ? 0 : reinterpret_cast<uintptr_t>(file);
}
void CloseFileHandle(uintptr_t handle) {
  CloseHandle(reinterpret_cast<HANDLE>(handle));
}
void ReleaseBlock(void* block) {
  LocalFree(block);
}
LockedBlock LockBlock(void* block) {
  if (block == nullptr) {
    return {nullptr, 0};
  }
  const auto* bytes = static_cast<const uint8_t*>(LocalLock(block));
  // A block whose lock fails reads as empty, so no byte of it is read.
  return {bytes, bytes == nullptr ? 0 : LocalSize(block)};
}
void UnlockBlock(void* block) {
  LocalUnlock(block);
}
#else
uintptr_t HandleOfDescriptor(int descriptor) {
  descriptor = descriptors::AwayFromZero(descriptor);
  return descriptor < 0 ? 0 : static_cast<uintptr_t>(descriptor);
}
uintptr_t OpenFileHandle(const std::string& path) {
  // A failed open gives -1, which HandleOfDescriptor turns into 0; O_CLOEXEC keeps the descriptor
  // from passing through exec.
  return HandleOfDescriptor(open(path.c_str(), O_RDONLY | O_CLOEXEC));
}
void CloseFileHandle(uintptr_t handle) {
  close(static_cast<int>(handle));
}
void ReleaseBlock(void* block) {
  free(block);
}
LockedBlock LockBlock(void* block) {
  // malloc_usable_size can exceed the size asked for, so the size covers at least the block's
  // contents.
  return {static_cast<const uint8_t*>(block), block == nullptr ? 0 : malloc_usable_size(block)};
}
void UnlockBlock(void*) {}
#endif

}  // namespace host_services
