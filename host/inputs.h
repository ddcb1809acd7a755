// Walking the inputs of a conversion: the pictures named on the command line and the files found
// in folders, each with the output it is converted to.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "host/conversion.h"

namespace spihost {

// One file to convert.
struct Job {
  std::string input;  // UTF-8
  std::filesystem::path output;
  bool named;  // named on the command line, not found in a folder
  uintmax_t size;
};

// The inputs in the order given, each folder's files below it in a fixed order. Symbolic links to
// folders are not followed, entries that cannot be examined are passed over, and the output
// folder, should it lie inside an input folder, is not entered. Outputs mirror each folder's tree
// below the output folder.
std::vector<Job> CollectJobs(const ConvertOptions& options);

// Whether two paths name the same file, or would once the second exists.
bool SameFile(const std::filesystem::path& first, const std::filesystem::path& second);

}  // namespace spihost
