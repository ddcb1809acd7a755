/*
 * Installs a handler that only counts the terminating signals in an atomic the command polls, and
 * notes the first one for the exit status. CatchInterruptions saves the handlers it replaces, and
 * ReleaseInterruptions restores them.
 */
#include "host/command_line/interrupt.h"

#include <csignal>

namespace spihost {
namespace {

#if defined(_WIN32)
constexpr int kSignals[] = {SIGINT, SIGBREAK};
#else
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
#endif
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];

std::atomic<int> interruptions{0};
std::atomic<int> first_signal{SIGINT};
void (*previous_handlers[kSignalCount])(int) = {};

void OnSignal(int signal) {
  // Post-increment yields the old count, so only the first arrival records its signal.
  if (interruptions++ == 0) {
    first_signal = signal;
  }
  std::signal(signal, OnSignal);  // where handlers are reset on delivery
}

}  // namespace

const std::atomic<int>& Interruptions() {
  return interruptions;
}

int InterruptedStatus() {
  return 128 + first_signal;
}

void CatchInterruptions() {
  interruptions = 0;
  for (int i = 0; i < kSignalCount; ++i) {
    previous_handlers[i] = std::signal(kSignals[i], OnSignal);
  }
}

void ReleaseInterruptions() {
  for (int i = 0; i < kSignalCount; ++i) {
    std::signal(kSignals[i], previous_handlers[i]);
  }
}

}  // namespace spihost
