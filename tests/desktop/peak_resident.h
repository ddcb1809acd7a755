// The most memory a test process has held, for the tests that a hostile header must cost the
// loaders no memory it does not hold.
#pragma once

#include <sys/resource.h>

#include <cstddef>

// The process's peak resident memory so far, in bytes.
inline size_t PeakResident() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<size_t>(usage.ru_maxrss) * 1024;
}
