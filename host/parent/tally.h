// How the pictures of a conversion went, counted in one place: each finished file's outcome and
// bytes. The progress line and the summary both read it. Safe to use from several threads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "host/shared/job.h"

namespace spihost {

class Tally {
 public:
  explicit Tally(size_t total_files) : total_files_(total_files) {}

  // One file finished, of this many bytes.
  void Add(Outcome outcome, uintmax_t bytes);

  size_t Count(Outcome outcome) const;
  size_t FilesDone() const;
  // The files no outcome was added for: those a stop left.
  size_t NotStarted() const;
  uintmax_t BytesDone() const;
  size_t TotalFiles() const { return total_files_; }

  // "converted C, not served U, failed F[, kept K][, passed over P][, interrupted I, not
  // started N] in S s": every file of the conversion is counted once; passed over where any was.
  std::string Summary(bool show_kept, bool interrupted, double seconds) const;

 private:
  const size_t total_files_;
  mutable std::mutex mutex_;
  std::array<size_t, kOutcomeCount> counts_{};
  uintmax_t bytes_ = 0;
};

}  // namespace spihost
