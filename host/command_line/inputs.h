// A conversion's inputs walked and planned before any picture is converted: the files named on
// the command line and those found in folders, each with its output, and what is wrong with
// them. Whatever -j is, the plan is the same, and so are the files written.
#pragma once

#include <string>
#include <vector>

#include "host/conversion/job.h"

namespace spihost {

// Where a conversion's inputs go.
struct Destination {
  std::string output_file;       // -o: one picture to this file
  std::string output_directory;  // -d: outputs mirror the inputs below this folder
  std::string format;            // "bmp" or "png", the outputs' extension with -d
};

struct Plan {
  std::vector<Job> jobs;              // in the order given, each folder's files in a fixed order
  std::vector<std::string> failures;  // one line each for inputs that cannot be converted
};

// Folders are walked to the bottom. Links to folders are not followed, and the output folder, when
// it lies inside an input folder, is not entered. A file reached twice (named twice, or named and
// inside a named folder) is converted once. A folder or entry that cannot be read or examined, a
// name that cannot be passed on, an output that would overwrite its input, and inputs that would
// be written to the same output (each of them) are failures.
Plan PlanConversion(const std::vector<std::string>& inputs, const Destination& destination);

}  // namespace spihost
