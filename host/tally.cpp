/*
 * Keeps a conversion's outcome counts and byte total behind one mutex; Add writes them and every
 * reader takes the same lock, so several threads may add and read at once.
 */
#include "host/tally.h"

#include <cstdio>
#include <numeric>

namespace spihost {

void Tally::Add(Outcome outcome, uintmax_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++counts_[static_cast<size_t>(outcome)];
  bytes_ += bytes;
}

size_t Tally::Count(Outcome outcome) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return counts_[static_cast<size_t>(outcome)];
}

size_t Tally::FilesDone() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Every outcome counts here, kept and interrupted included: 3 converted and 1 failed give 4.
  return std::accumulate(counts_.begin(), counts_.end(), size_t{0});
}

uintmax_t Tally::BytesDone() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bytes_;
}

std::string Tally::Summary(bool show_kept, double seconds) const {
  char line[200];
  std::snprintf(line, sizeof line, "converted %zu, not served %zu, failed %zu",
                Count(Outcome::kConverted), Count(Outcome::kNotServed), Count(Outcome::kFailed));
  std::string summary = line;
  if (show_kept) {
    summary += ", kept " + std::to_string(Count(Outcome::kKept));
  }
  // The seconds are shown to two decimals: 1.5 reads " in 1.50 s".
  std::snprintf(line, sizeof line, " in %.2f s", seconds);
  return summary + line;
}

}  // namespace spihost
