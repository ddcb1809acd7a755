#include "host/worker/picture_conversion.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <system_error>

#include "host/file_names.h"
#include "host/pictures/output_file.h"
#include "host/shared/input_files.h"
#include "host/shared/worker_protocol.h"
#include "host/worker/probes.h"
#include "loader/host_services.h"
#include "loader/results.h"

namespace spihost {
namespace {

namespace fs = std::filesystem;

// The progress callback a load is given: it asks the module to stop once the user has pressed
// Ctrl-C. user_data is the interrupted flag.
int32_t PLUGIN_CALL StopWhenInterrupted(int32_t, int32_t, intptr_t user_data) {
  return *reinterpret_cast<const std::atomic<bool>*>(user_data) ? 1 : 0;
}

// The picture's file in the format asked for; empty, with problem set, when it cannot be made.
std::vector<uint8_t> Encode(const HandedOverPicture& picture, const ConversionSettings& settings,
                            std::string& problem) {
  try {
    return settings.format == "png" ? EncodePng(picture.Decode(), settings.png_level, problem)
                                    : EncodeBmp(picture, problem);
  } catch (const std::bad_alloc&) {
    problem = "not enough memory to convert it";
    return {};
  }
}

Outcome Fail(Messages& messages, const std::string& message) {
  messages.Problem(message);
  return Outcome::kFailed;
}

}  // namespace

Outcome ConvertPicture(const named_calls::NamedCalls& calls, const Job& job, const Job& opened,
                       const ConversionSettings& settings, const std::atomic<bool>& interrupted,
                       Messages& messages, const ConversionSteps& steps) {
  // Asked first: a file the module does not serve (a sidecar beside a picture) has no output, so
  // whatever lies at its output's name is no business of its own.
  const ProbeAnswer served = ProbeFromMemory(calls, opened.input);
  if (!served.problem.empty()) {
    return Fail(messages, job.input + ": " + served.problem);
  }
  if (served.served == 0) {
    if (job.named) {
      return Fail(messages, job.input + ": not a picture this module serves");
    }
    if (settings.verbose) {
      messages.Out(job.input + ": not served");
    }
    return Outcome::kNotServed;
  }
  const std::string shown_output = ShownName(OutputPath(job));
  if (!job.stream) {
    // Only a regular file is ever kept or replaced: a link, a FIFO or a device at the output's
    // name is someone else's. What lies there is as the parent saw it, which a worker under Wine
    // could not see.
    const fs::file_type existing = job.at_output;
    if (existing != fs::file_type::not_found && existing != fs::file_type::regular) {
      return Fail(messages, job.input + ": " + shown_output + " " + NotReplaced(existing));
    }
    if (settings.keep_existing && existing == fs::file_type::regular) {
      return Outcome::kKept;
    }
  }

  // As an archive viewer does, the module may be handed the file's bytes (input mode 1, their
  // length as the offset) instead of its name.
  std::vector<uint8_t> bytes;
  std::string problem;
  if (settings.from_memory && !ReadWholeFile(opened.input, bytes, problem)) {
    return Fail(messages, job.input + ": " + problem);
  }
  const char* source =
      settings.from_memory ? reinterpret_cast<const char*>(bytes.data()) : opened.input.c_str();
  void* info = nullptr;
  void* pixels = nullptr;
  const int32_t result =
      calls.GetPicture(source, static_cast<intptr_t>(bytes.size()),
                       settings.from_memory ? kInputModeMemory : kInputModeFile, &info, &pixels,
                       StopWhenInterrupted, reinterpret_cast<intptr_t>(&interrupted));
  steps.module_done();
  if (result != kPluginSuccess && interrupted) {
    return Outcome::kInterrupted;  // the module stopped as asked
  }
  if (result != kPluginSuccess) {
    return Fail(messages, job.input + ": the module could not load it" +
                              (settings.from_memory ? " from memory (" : " (") +
                              results::Describe(result) + ")");
  }
  const HandedOverPicture picture(host_services::HandedOverBlocks(info, pixels));
  if (!picture.problem().empty()) {
    return Fail(messages, job.input + ": " + picture.problem());
  }
  const std::vector<uint8_t> encoded = Encode(picture, settings, problem);
  if (encoded.empty()) {
    return Fail(messages, job.input + ": " + problem);
  }
  if (interrupted) {
    return Outcome::kInterrupted;
  }
  if (job.stream) {
    for (size_t at = 0; at < encoded.size(); at += worker_protocol::kDataBytes) {
      const size_t end = std::min(encoded.size(), at + worker_protocol::kDataBytes);
      steps.stream(std::string(encoded.begin() + static_cast<ptrdiff_t>(at),
                               encoded.begin() + static_cast<ptrdiff_t>(end)));
    }
  } else if (!WriteOutputFile(opened.output_folder, job.output_folder, job.output_name, encoded,
                              steps.announce, problem)) {
    return Fail(messages, job.input + ": " + problem);
  }
  steps.converted_size(picture.layout().width, picture.layout().height);
  char size[64];
  std::snprintf(size, sizeof size, " (%d x %d, %zu bytes)", picture.layout().width,
                picture.layout().height, encoded.size());
  messages.Out(job.input + " -> " + shown_output + size);
  return Outcome::kConverted;
}

}  // namespace spihost
