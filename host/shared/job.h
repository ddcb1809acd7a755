// What a worker process is asked to do, one job at a time, and how a job can end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "host/file_names.h"

namespace spihost {

enum class Task {
  kDescribe,  // what the module is: its information strings and entry points
  kProbe,     // whether the module serves a file, and the picture's size
  kConvert,   // a picture to a BMP or PNG file
};

// One job. Names are UTF-8. A conversion's output lies at output_folder/output_name: the folder
// is one the user named, followed as named; output_name is the path below it, none of whose
// folders may be a link.
struct Job {
  Task task = Task::kConvert;
  std::string input;
  std::string output_folder;
  std::string output_name;
  bool named = false;   // named on the command line, not found in a folder
  bool stream = false;  // -o to a stream (standard output, a FIFO, a device): the picture's
                        // bytes go to the parent, which writes them through
  // What lay at the output's name when the job was sent, as the parent's system sees it: a
  // Windows worker under Wine sees the file a link leads to, and no device. not_found where
  // nothing lay there or the parent could not tell; unused for a stream.
  std::filesystem::file_type at_output = std::filesystem::file_type::not_found;
  uintmax_t size = 0;  // the input's bytes, for the progress line; not sent to a worker
};

// Where a conversion job's output lies.
inline std::filesystem::path OutputPath(const Job& job) {
  return PathOf(job.output_folder) / PathOf(job.output_name);
}

// How a job ended. A describe or probe job that gave its answer is kAnswered. A conversion's
// plan settles some names before any worker runs: kPassedOver (a link to a folder, a FIFO, a
// device, a link leading out of the folders named), and kNotStarted for those a stop left.
enum class Outcome {
  kConverted,
  kNotServed,
  kKept,
  kFailed,
  kInterrupted,
  kAnswered,
  kPassedOver,
  kNotStarted
};
inline constexpr size_t kOutcomeCount = 8;

}  // namespace spihost
