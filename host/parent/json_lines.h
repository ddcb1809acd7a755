// A conversion's results as JSON Lines, for programs: an object per file, then one with the
// totals, each on a line of its own. Names are written whole: text that is not UTF-8 (a POSIX
// name may hold any bytes) has each such byte written as a lone surrogate from \udc80 to \udcff,
// as Python's surrogateescape spells it, so that os.fsencode(json.loads(line)["input"]) gives the
// name's bytes back.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "host/parent/tally.h"

namespace spihost {

// "converted", "not served", "kept", "failed", "interrupted", "passed over" or "not started".
std::string OutcomeName(Outcome outcome);

// What is said of one file.
struct FileResult {
  std::string input;
  Outcome outcome = Outcome::kFailed;
  std::string output;   // where its picture goes
  std::string message;  // the problem said of it, if any, as spihost printed it
  uintmax_t bytes = 0;  // of the output written
  std::chrono::milliseconds time{0};
  int32_t width = 0;  // of the picture converted; 0 where none was
  int32_t height = 0;
};

// {"input": …, "output": …, "outcome": …, "message": …, "width": N, "height": N, "bytes": N,
//  "milliseconds": N}. The output is null where no file holds the picture after the run (only a
// converted or a kept picture has one), width and height are null where no picture was
// converted, and the message is the reason alone, without the input's name before it.
std::string FileObject(const FileResult& result);

// {"totals": {"converted": N, "not served": N, "failed": N, "kept": N, "interrupted": N,
//  "passed over": N, "not started": N}, "bytes": N, "seconds": S, "exit status": N}
std::string TotalsObject(const Tally& tally, uintmax_t bytes, double seconds, int exit_status);

// A JSON string of the text, quotes included.
std::string JsonString(const std::string& text);

}  // namespace spihost
