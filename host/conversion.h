// spihost's convert command: pictures named one by one or found in folders, loaded through the
// module in worker processes, several at once, and written as BMP or PNG files.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "host/picture_files.h"
#include "loader/named_calls.h"

namespace spihost {

using named_calls::NamedCalls;

struct ConvertOptions {
  std::vector<std::string> inputs;  // files and folders, UTF-8
  std::string output_file;          // -o: one picture to this file
  std::string output_directory;     // -d: outputs mirror the inputs below this folder
  std::string format;               // "bmp" or "png"
  int png_level = kDefaultPngLevel;
  unsigned jobs = 0;  // pictures converted at once; 0 for as many as the machine has cores
  bool keep_existing = false;
  bool verbose = false;      // also list the files found in folders that the module does not serve
  bool quiet = false;        // no progress line
  bool from_memory = false;  // hand the module each file's bytes, not its name
  std::chrono::seconds time_limit{60};      // for one picture, after which its worker is ended
  bool worker = false;                      // serve as a worker process for a parent's conversion
  std::vector<std::string> worker_command;  // starts a worker with these options
};

// Converts every picture and says how it went: a line per picture written (stdout), a line per
// failure (stderr), a progress line on a terminal, and a summary at the end. Returns the exit
// status: 0, 1 when any picture the module serves (or any file named on its own) failed, or 130
// when interrupted, in which case no partly written output is left behind.
int ConvertPictures(const ConvertOptions& options);

}  // namespace spihost
