// A conversion's inputs walked and planned before any picture is converted: the files named on
// the command line and those found in folders or named in lists, each with its output, and the
// names settled already (failed, or passed over with the reason). Every name gets one outcome,
// and whatever -j is, the plan is the same, and so are the files written.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "host/parent/name_list.h"
#include "host/shared/job.h"

namespace spihost {

// Where a conversion's inputs go.
struct Destination {
  std::string output_file;       // -o: one picture to this file
  std::string output_directory;  // -d: outputs mirror the inputs below this folder
  std::string format;            // "bmp" or "png", the outputs' extension with -d
  bool keep_extension = false;   // NAME.EXT becomes NAME.EXT.png rather than NAME.png
  bool folds_case = false;       // the output folder takes names that differ in case as one
  bool stream = false;           // -o names a stream: standard output, a FIFO, a device
};

// A name settled by the plan: failed or passed over, with the line that says why.
struct SettledName {
  std::string input;
  std::string output;  // where it would have gone; empty where it has no place
  Outcome outcome;
  std::string message;
};

struct Plan {
  std::vector<Job> jobs;  // in the order given, each folder's files in a fixed order
  std::vector<SettledName> settled;
};

// Which of these jobs' files the module serves, asked of it before two of them are failed for
// meeting in one output.
using ServedQuestion = std::function<std::vector<bool>(const std::vector<Job>& jobs)>;

// Plans the inputs named on the command line, then those the lists name. A file named on the
// command line goes to DIR/NAME.png; a folder's files, and the files and folders a list names,
// keep their places below DIR (a list's names as rsync --files-from and tar -T keep them:
// relative to the current folder, a leading / dropped). Folders are walked to the bottom, and the
// output folder, when it lies inside an input folder, is not entered. Each name is a name of its
// own: hard links and links to files within the folders named each get their own output; the
// same name reached twice (named twice, or named and inside a named folder) is planned once. In
// a walk or a list, links to folders, links leading out of the folders named, links to nothing,
// FIFOs, sockets and devices are passed over; named on the command line, all but a link are
// failures. A folder or entry that cannot be read or examined, a name that cannot be passed on, a
// listed name that climbs out of the current folder, and files the module serves whose outputs
// would meet (one output, one a folder of the other's, or an output over its own input) are
// failures, each naming the others; served() is asked only where outputs meet.
Plan PlanConversion(const std::vector<std::string>& inputs, const std::vector<NameList*>& lists,
                    const Destination& destination, const ServedQuestion& served);

}  // namespace spihost
