/*
 * Writes a worker's argument list and reads it back, so that what WorkerCommand writes after
 * "worker" is what ParseWorkerArguments accepts. The task name comes first, and conversion
 * settings are written only for a convert task. The parser takes the options in any order and for
 * any task.
 */
#include "host/shared/worker_command.h"

#include <cstdlib>
#include <utility>

#include "host/shared/worker_protocol.h"

namespace spihost {

std::vector<std::string> WorkerCommand(const std::vector<std::string>& program,
                                       const std::string& module_path,
                                       const WorkerOptions& options) {
  std::vector<std::string> command = program;
  command.insert(command.end(),
                 {"--module", module_path, "worker", worker_protocol::TaskName(options.task),
                  "--folder", options.folder});
  if (options.unix_names) {
    command.push_back("--unix-names");
  }
  if (options.task != Task::kConvert) {
    return command;
  }
  const ConversionSettings& settings = options.settings;
  command.insert(command.end(),
                 {"--format", settings.format, "--png-level", std::to_string(settings.png_level)});
  // A flag is written only when it is set; an unset flag is left out and falls back to the
  // parser's default.
  for (const auto& [option, set] : {std::pair{"--keep-existing", settings.keep_existing},
                                    std::pair{"--verbose", settings.verbose},
                                    std::pair{"--from-memory", settings.from_memory}}) {
    if (set) {
      command.push_back(option);
    }
  }
  return command;
}

std::optional<WorkerOptions> ParseWorkerArguments(const std::vector<std::string>& arguments) {
  const std::optional<Task> task =
      arguments.empty() ? std::nullopt : worker_protocol::TaskNamed(arguments[0]);
  if (!task) {
    return std::nullopt;
  }
  WorkerOptions options;
  options.task = *task;
  ConversionSettings& settings = options.settings;
  for (size_t i = 1; i < arguments.size(); ++i) {
    const std::string& option = arguments[i];
    // An option that needs a value but has none after it falls through to the last branch, which
    // rejects the whole argument list.
    const bool has_value = i + 1 < arguments.size();
    if (option == "--format" && has_value) {
      settings.format = arguments[++i];
    } else if (option == "--png-level" && has_value) {
      // std::atoi gives 0 for text that is not a number, so no value here makes parsing fail.
      settings.png_level = std::atoi(arguments[++i].c_str());
    } else if (option == "--keep-existing") {
      settings.keep_existing = true;
    } else if (option == "--verbose") {
      settings.verbose = true;
    } else if (option == "--from-memory") {
      settings.from_memory = true;
    } else if (option == "--folder" && has_value) {
      options.folder = arguments[++i];
    } else if (option == "--unix-names") {
      options.unix_names = true;
    } else {
      return std::nullopt;
    }
  }
  // An argument list without --folder is refused, since relative names are opened below that
  // folder.
  return options.folder.empty() ? std::nullopt : std::optional<WorkerOptions>(options);
}

}  // namespace spihost
