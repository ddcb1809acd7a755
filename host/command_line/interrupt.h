// Ctrl-C, and the signals that ask a program to end (SIGTERM, SIGHUP; Ctrl-Break on Windows),
// while a command runs: the handler only counts them, and the command reads the count. The first
// stops the command cleanly; the second ends its workers at once.
#pragma once

#include <atomic>

namespace spihost {

// How many have arrived since they were caught.
const std::atomic<int>& Interruptions();

// The exit status that says the command was interrupted: 128 + the first signal (130 for
// Ctrl-C, 143 for SIGTERM, 129 for SIGHUP).
int InterruptedStatus();

// Catches them from now on; the count starts at 0.
void CatchInterruptions();

// Gives them back to the handlers they had before.
void ReleaseInterruptions();

}  // namespace spihost
