// One picture's conversion, in a worker process: asked of the module as viewers ask, loaded,
// encoded and written whole or not at all.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "host/conversion/job.h"
#include "host/conversion/messages.h"
#include "host/pictures/picture_files.h"
#include "loader/named_calls.h"

namespace spihost {

// How every picture of a conversion is converted.
struct ConversionSettings {
  std::string format = "png";  // "bmp" or "png"
  int png_level = kDefaultPngLevel;
  bool keep_existing = false;  // leave a picture whose output exists alone
  bool verbose = false;        // also say which files the module does not serve
  bool from_memory = false;    // hand the module the file's bytes, not its name
};

// Converts the job's file, reporting what the user should see in the job's names and opening
// files by opened's (the same, but under Wine); once interrupted is set, a picture not yet
// written is dropped. announce is given each temporary file's name before the file is made.
Outcome ConvertPicture(const named_calls::NamedCalls& calls, const Job& job, const Job& opened,
                       const ConversionSettings& settings, const std::atomic<bool>& interrupted,
                       Messages& messages, const std::function<void(const std::string&)>& announce);

}  // namespace spihost
