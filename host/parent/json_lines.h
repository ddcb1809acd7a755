// A conversion's results as JSON Lines, for programs: an object per file, then one with the
// totals, each on a line of its own. Names are written whole: text that is not UTF-8 (a POSIX
// name may hold any bytes) has each such byte written as a lone surrogate from \udc80 to \udcff,
// as Python's surrogateescape spells it, so that os.fsencode(json.loads(line)["input"]) gives the
// name's bytes back.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "host/parent/tally.h"

namespace spihost {

// "converted", "not served", "kept", "failed", "interrupted", "passed over" or "not started".
std::string OutcomeName(Outcome outcome);

// {"input": …, "output": …, "outcome": …, "message": …, "bytes": N, "milliseconds": N}
std::string FileObject(const std::string& input, const std::string& output, Outcome outcome,
                       const std::string& message, uintmax_t bytes, std::chrono::milliseconds time);

// {"totals": {"converted": N, "not served": N, "failed": N, "kept": N, "interrupted": N,
//  "passed over": N, "not started": N}, "bytes": N, "seconds": S, "exit status": N}
std::string TotalsObject(const Tally& tally, uintmax_t bytes, double seconds, int exit_status);

// A JSON string of the text, quotes included.
std::string JsonString(const std::string& text);

}  // namespace spihost
