// Ctrl-C during a conversion: the handler only sets a flag, which the conversion reads. Worker
// processes get the same Ctrl-C from the terminal, or from their parent.
#pragma once

#include <atomic>

namespace spihost {

// Set once Ctrl-C has been pressed while caught.
const std::atomic<bool>& Interrupted();

// Catches Ctrl-C from now on; the flag starts clear. Where again_ends_program, a second Ctrl-C
// ends the program at once; a worker keeps catching it, to drop its picture in hand cleanly.
void CatchInterrupt(bool again_ends_program);

// Gives Ctrl-C back to the handler it had before.
void ReleaseInterrupt();

}  // namespace spihost
