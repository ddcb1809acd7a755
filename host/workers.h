// The worker pool of a conversion: threads that each take the next index until all are taken.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>

namespace spihost {

// Calls work(index) once for every index below count, on up to `workers` threads at once (0: as
// many as the machine has cores), in no fixed order. Once stop is set, no further index is taken.
// Returns when every call has returned.
void RunWorkers(size_t count, unsigned workers, const std::atomic<bool>& stop,
                const std::function<void(size_t)>& work);

}  // namespace spihost
