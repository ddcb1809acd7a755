// POSIX file descriptors as the handles of the interface, on both sides of the module boundary.
// A handle of 0 means no file, so no file may be held on descriptor 0: a process started without
// standard input gets descriptor 0 from its first open().
#pragma once

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>

namespace descriptors {

// The descriptor itself, or for descriptor 0 the same file moved to another descriptor (with
// close-on-exec). Negative stays negative.
inline int AwayFromZero(int descriptor) {
  if (descriptor != 0) {
    return descriptor;
  }
  const int moved = fcntl(descriptor, F_DUPFD_CLOEXEC, 1);
  close(descriptor);
  return moved;
}

}  // namespace descriptors
#endif
