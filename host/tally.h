// How the pictures of a conversion went, counted in one place: each finished file's outcome and
// bytes. The progress line and the summary both read it. Safe to use from several threads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace spihost {

enum class Outcome { kConverted, kNotServed, kKept, kFailed, kInterrupted };
inline constexpr size_t kOutcomeCount = 5;

class Tally {
 public:
  // One file finished, of this many bytes.
  void Add(Outcome outcome, uintmax_t bytes);

  size_t Count(Outcome outcome) const;
  size_t FilesDone() const;
  uintmax_t BytesDone() const;

  // "converted C, not served U, failed F[, kept K] in S s"
  std::string Summary(bool show_kept, double seconds) const;

 private:
  mutable std::mutex mutex_;
  std::array<size_t, kOutcomeCount> counts_{};
  uintmax_t bytes_ = 0;
};

}  // namespace spihost
