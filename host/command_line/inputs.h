// A conversion's inputs walked and planned before any picture is converted: the files named on
// the command line and those found in folders, each with its output, and what is wrong with
// them. Whatever -j is, the plan is the same, and so are the files written.
#pragma once

#include <string>
#include <vector>

#include "host/command_line/name_list.h"
#include "host/conversion/job.h"

namespace spihost {

// Where a conversion's inputs go.
struct Destination {
  std::string output_file;       // -o: one picture to this file
  std::string output_directory;  // -d: outputs mirror the inputs below this folder
  std::string format;            // "bmp" or "png", the outputs' extension with -d
};

// An input that cannot be converted, and the line that says why.
struct PlannedFailure {
  std::string input;
  std::string output;  // where it would have gone; empty where it has no place
  std::string message;
};

struct Plan {
  std::vector<Job> jobs;  // in the order given, each folder's files in a fixed order
  std::vector<PlannedFailure> failures;
};

// Plans the inputs named on the command line, then those a list names, if there is one. A file
// named on the command line goes to DIR/NAME.png; a folder's files, and the files and folders a
// list names, keep their places below DIR (a list's names as rsync --files-from and tar -T keep
// them: relative to the current folder, a leading / dropped), and those the module does not serve
// are counted, not failed. Folders are walked to the bottom. Links to folders are not followed,
// and the output folder, when it lies inside an input folder, is not entered. A file reached
// twice (named twice, or named and inside a named folder) is converted once. A folder or entry
// that cannot be read or examined, a name that cannot be passed on, a listed name that climbs out
// of the current folder, an output that would overwrite its input, and inputs that would be
// written to the same output (each of them) are failures.
Plan PlanConversion(const std::vector<std::string>& inputs, NameList* list,
                    const Destination& destination);

}  // namespace spihost
