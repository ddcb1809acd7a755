// One picture's conversion, in a worker process: asked of the module as viewers ask, loaded,
// encoded and written whole or not at all.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "host/pictures/picture_files.h"
#include "host/shared/job.h"
#include "host/shared/messages.h"
#include "host/shared/worker_command.h"
#include "loader/named_calls.h"

namespace spihost {

// What the worker around a conversion is told of as it goes.
struct ConversionSteps {
  // A temporary file's name, before the file is made beside the output.
  std::function<void(const std::string&)> announce;
  // The module has been called for the last time in this job: whatever it changed of the
  // process is put back before the output is written.
  std::function<void()> module_done;
  // The next bytes of a picture written to a stream, for the parent to write through.
  std::function<void(const std::string&)> stream;
  // The width and height of the picture converted.
  std::function<void(int32_t, int32_t)> converted_size;
};

// Converts the job's file, reporting what the user should see in the job's names and opening
// files by opened's (absolute, and under Wine spelt as Wine opens them); once interrupted is set,
// a picture not yet written is dropped.
Outcome ConvertPicture(const named_calls::NamedCalls& calls, const Job& job, const Job& opened,
                       const ConversionSettings& settings, const std::atomic<bool>& interrupted,
                       Messages& messages, const ConversionSteps& steps);

}  // namespace spihost
