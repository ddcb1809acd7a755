/*
 * Outcomes are counted in an array indexed by each Outcome's value, and bytes in one running sum,
 * both under one mutex.
 */
#include "host/parent/tally.h"

#include <cstdio>
#include <numeric>

namespace spihost {

void Tally::Add(Outcome outcome, uintmax_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The outcome's value must be below kOutcomeCount to index counts_.
  ++counts_[static_cast<size_t>(outcome)];
  bytes_ += bytes;
}

size_t Tally::Count(Outcome outcome) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return counts_[static_cast<size_t>(outcome)];
}

size_t Tally::FilesDone() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Files done are the sum of every outcome's count.
  return std::accumulate(counts_.begin(), counts_.end(), size_t{0});
}

size_t Tally::NotStarted() const {
  // NotStarted takes no lock of its own, since FilesDone locks. With 10 files and 7 outcomes
  // added, it gives 3.
  return total_files_ - FilesDone();
}

uintmax_t Tally::BytesDone() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bytes_;
}

std::string Tally::Summary(bool show_kept, bool interrupted, double seconds) const {
  std::string summary = "converted " + std::to_string(Count(Outcome::kConverted)) +
                        ", not served " + std::to_string(Count(Outcome::kNotServed)) + ", failed " +
                        std::to_string(Count(Outcome::kFailed));
  if (show_kept) {
    summary += ", kept " + std::to_string(Count(Outcome::kKept));
  }
  // Kept appears only when asked for, and passed over only when nonzero.
  if (Count(Outcome::kPassedOver) > 0) {
    summary += ", passed over " + std::to_string(Count(Outcome::kPassedOver));
  }
  if (interrupted) {
    summary += ", interrupted " + std::to_string(Count(Outcome::kInterrupted)) + ", not started " +
               std::to_string(NotStarted());
  }
  char time[32];
  // For example, 3.456 seconds gives " in 3.46 s".
  std::snprintf(time, sizeof time, " in %.2f s", seconds);
  return summary + time;
}

}  // namespace spihost
