// What a host provides around a module's calls: its own open file handles, which IsSupported
// reads, and the release of the blocks GetPicture hands over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace host_services {

// What today's viewers hand IsSupported in memory: the file's first 2 KiB, zero-filled past the
// end of a shorter file.
inline constexpr size_t kViewerProbeSize = 2048;

// A file, named in UTF-8, opened for reading as a host opens it for IsSupported; 0 when it cannot
// be opened.
uintptr_t OpenFileHandle(const std::string& path);
void CloseFileHandle(uintptr_t handle);

#if !defined(_WIN32)
// A file descriptor as a host's handle; 0 (none) for a negative one. A host started without
// standard input gets descriptor 0 from its first open(): that file is moved to another
// descriptor, since a handle of 0 means none.
uintptr_t HandleOfDescriptor(int descriptor);
#endif

// Releases a block that GetPicture handed over: LocalFree on Windows, free() on POSIX. Null is
// released as nothing.
void ReleaseBlock(void* block);

// A handed-over block, locked for reading as viewers lock it (a fixed block's address is its
// handle, a moveable one's is not), with the bytes it holds: LocalLock and LocalSize on Windows;
// on POSIX the block is its address, and holds what malloc_usable_size says.
struct LockedBlock {
  const uint8_t* bytes;
  size_t size;
};
LockedBlock LockBlock(void* block);
void UnlockBlock(void* block);

// The two blocks of a successful GetPicture, owned and locked: each is unlocked and released
// exactly once, when this goes or is assigned another pair. Reads of either stay within its size.
class HandedOverBlocks {
 public:
  HandedOverBlocks(void* info, void* pixels)
      : info_(info),
        pixels_(pixels),
        locked_info_(LockBlock(info)),
        locked_pixels_(LockBlock(pixels)) {}
  ~HandedOverBlocks() { Release(); }
  HandedOverBlocks(HandedOverBlocks&& other) noexcept
      : info_(std::exchange(other.info_, nullptr)),
        pixels_(std::exchange(other.pixels_, nullptr)),
        locked_info_(other.locked_info_),
        locked_pixels_(other.locked_pixels_) {}
  HandedOverBlocks& operator=(HandedOverBlocks&& other) noexcept {
    if (this != &other) {
      Release();
      info_ = std::exchange(other.info_, nullptr);
      pixels_ = std::exchange(other.pixels_, nullptr);
      locked_info_ = other.locked_info_;
      locked_pixels_ = other.locked_pixels_;
    }
    return *this;
  }

  const uint8_t* info() const { return locked_info_.bytes; }
  size_t info_size() const { return locked_info_.size; }
  const uint8_t* pixels() const { return locked_pixels_.bytes; }
  size_t pixel_size() const { return locked_pixels_.size; }

 private:
  void Release() {
    for (void* block : {info_, pixels_}) {
      if (block != nullptr) {
        UnlockBlock(block);
        ReleaseBlock(block);
      }
    }
  }

  void* info_;
  void* pixels_;
  LockedBlock locked_info_;
  LockedBlock locked_pixels_;
};

}  // namespace host_services
