#include "host/picture_conversion.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <new>
#include <system_error>

#include "host/picture_files.h"
#include "host/probes.h"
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

bool ReadWholeFile(const fs::path& path, std::vector<uint8_t>& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return false;
  }
  bytes.assign(std::istreambuf_iterator<char>(in), {});
  return !in.bad();
}

// The picture's file in the format asked for; empty, with problem set, when it cannot be made.
std::vector<uint8_t> Encode(const HandedOverPicture& picture, const ConvertOptions& options,
                            std::string& problem) {
  try {
    return options.format == "png" ? EncodePng(picture.Decode(), options.png_level, problem)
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

Outcome ConvertOne(const NamedCalls& calls, const Job& job, const ConvertOptions& options,
                   const std::atomic<bool>& interrupted, Messages& messages) {
  std::error_code error;
  if (options.keep_existing && fs::exists(job.output, error)) {
    return Outcome::kKept;
  }
  if (SameFile(PathOf(job.input), job.output)) {
    return Fail(messages, job.input + ": the output would overwrite the input");
  }
  const int32_t served = ProbeFromMemory(calls, job.input);
  if (served < 0) {
    return Fail(messages, job.input + ": cannot be opened");
  }
  if (served == 0) {
    if (job.named) {
      return Fail(messages, job.input + ": not a picture this module serves");
    }
    if (options.verbose) {
      messages.Out(job.input + ": not served");
    }
    return Outcome::kNotServed;
  }

  // As an archive viewer does, the module may be handed the file's bytes (input mode 1, their
  // length as the offset) instead of its name.
  std::vector<uint8_t> bytes;
  if (options.from_memory && !ReadWholeFile(PathOf(job.input), bytes)) {
    return Fail(messages, job.input + ": cannot be read");
  }
  const char* source =
      options.from_memory ? reinterpret_cast<const char*>(bytes.data()) : job.input.c_str();
  void* info = nullptr;
  void* pixels = nullptr;
  const int32_t result =
      calls.GetPicture(source, static_cast<intptr_t>(bytes.size()),
                       options.from_memory ? kInputModeMemory : kInputModeFile, &info, &pixels,
                       StopWhenInterrupted, reinterpret_cast<intptr_t>(&interrupted));
  if (result != kPluginSuccess && interrupted) {
    return Outcome::kInterrupted;  // the module stopped as asked
  }
  if (result != kPluginSuccess) {
    return Fail(messages, job.input + ": the module could not load it" +
                              (options.from_memory ? " from memory (" : " (") +
                              results::Describe(result) + ")");
  }
  const HandedOverPicture picture(host_services::HandedOverBlocks(info, pixels));
  if (!picture.problem().empty()) {
    return Fail(messages, job.input + ": " + picture.problem());
  }
  std::string problem;
  const std::vector<uint8_t> encoded = Encode(picture, options, problem);
  if (encoded.empty()) {
    return Fail(messages, job.input + ": " + problem);
  }
  if (interrupted) {
    return Outcome::kInterrupted;
  }
  if (options.output_file.empty()) {  // the folders below -d DIR are made as needed
    fs::create_directories(job.output.parent_path(), error);
  }
  if (!WriteFileAtomically(job.output, encoded, problem)) {
    return Fail(messages, job.output.u8string() + ": " + problem);
  }
  char line[64];
  std::snprintf(line, sizeof line, " (%d x %d, %zu bytes)", picture.layout().width,
                picture.layout().height, encoded.size());
  messages.Out(job.input + " -> " + job.output.u8string() + line);
  return Outcome::kConverted;
}

}  // namespace spihost
