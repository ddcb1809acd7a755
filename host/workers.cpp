/*
 * Spreads indices over threads that share one atomic counter; next++ hands each index below count
 * to exactly one thread.
 */
#include "host/workers.h"

#include <algorithm>
#include <thread>
#include <vector>

namespace spihost {

void RunWorkers(size_t count, unsigned workers, const std::atomic<bool>& stop,
                const std::function<void(size_t)>& work) {
  // hardware_concurrency may return 0, hence at least 1. Threads are capped at count, so 8 cores
  // and 3 jobs start 3 threads.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const size_t threads_wanted = std::min<size_t>(workers == 0 ? cores : workers, count);
  std::atomic<size_t> next{0};
  std::vector<std::thread> threads;
  for (size_t thread = 0; thread < threads_wanted; ++thread) {
    threads.emplace_back([&] {
      for (size_t index = next++; index < count && !stop; index = next++) {
        work(index);
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
}

}  // namespace spihost
