#include "host/interrupt.h"

#include <csignal>

namespace spihost {
namespace {

std::atomic<bool> interrupted{false};
void (*previous_handler)(int) = SIG_DFL;

void OnInterrupt(int) {
  interrupted = true;
  std::signal(SIGINT, SIG_DFL);  // a second Ctrl-C ends the program at once
}

void OnEveryInterrupt(int) {
  interrupted = true;
  std::signal(SIGINT, OnEveryInterrupt);  // where handlers are reset on delivery
}

}  // namespace

const std::atomic<bool>& Interrupted() {
  return interrupted;
}

void CatchInterrupt(bool again_ends_program) {
  interrupted = false;
  previous_handler = std::signal(SIGINT, again_ends_program ? OnInterrupt : OnEveryInterrupt);
}

void ReleaseInterrupt() {
  std::signal(SIGINT, previous_handler);
}

}  // namespace spihost
