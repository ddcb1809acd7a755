// The worker side of a conversion: a spihost process that has loaded the module once converts the
// pictures its parent sends, one at a time, and answers each (see worker_protocol.h). A plug-in
// that crashes, hangs or keeps global state then costs only this process.
#pragma once

#include "host/conversion.h"

namespace spihost {

// Serves jobs from standard input until it ends; returns the exit status.
int RunWorker(const NamedCalls& calls, const ConvertOptions& options);

}  // namespace spihost
