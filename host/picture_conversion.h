// One picture's conversion: asked of the module as viewers ask, loaded, encoded and written
// whole or not at all.
#pragma once

#include <atomic>

#include "host/conversion.h"
#include "host/inputs.h"
#include "host/messages.h"
#include "host/tally.h"

namespace spihost {

// Converts the job's file, reporting what the user should see; once interrupted is set, a picture
// not yet written is dropped.
Outcome ConvertOne(const NamedCalls& calls, const Job& job, const ConvertOptions& options,
                   const std::atomic<bool>& interrupted, Messages& messages);

}  // namespace spihost
