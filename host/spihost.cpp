// spihost: a command-line host for input plug-in modules. It uses a module only through its
// entry points, as an image viewer does: to describe the module, to ask whether it serves files,
// and to convert pictures to BMP or PNG. The module is loaded in worker processes, never in
// spihost itself. File names are kept in UTF-8; on Windows they reach the module through its
// Unicode entry points where it has them, so that any name opens, and through the ANSI ones
// otherwise.
#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "host/command_line/commands.h"
#include "host/command_line/printable.h"
#include "host/conversion/worker.h"
#include "host/file_names.h"
#include "loader/utf16.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace spihost {
namespace {

namespace fs = std::filesystem;

void Complain(const std::string& message) {
  std::fprintf(stderr, "spihost: %s\n", Printable(message).c_str());
}

// ---------------------------------------------------------------------------------------------
// The convert command's options

bool ParseFormat(const std::string& name, std::string& format) {
  if (name == "bmp" || name == "png") {
    format = name;
    return true;
  }
  return false;
}

std::string FormatOfExtension(const fs::path& path) {
  std::string extension = ShownName(path.extension());
  for (char& c : extension) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  std::string format;
  return ParseFormat(extension.empty() ? "" : extension.substr(1), format) ? format : "";
}

// A whole number from first to last, or -1.
int ParseNumber(const std::string& text, int first, int last) {
  if (text.empty() || text.size() > 6 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return -1;
  }
  const int number = std::stoi(text);
  return number >= first && number <= last ? number : -1;
}

// Each option of the convert command, named once: its usage line and what it does. Parsing and
// the usage text both come from this table.
struct ConvertOption {
  const char* name;
  const char* value;  // the value it takes, or null for a switch
  const char* help;   // lines after the first are indented under it
  // Applies the option; an error to report when its value is wrong.
  std::string (*apply)(const std::string& value, ConvertOptions& options);
};

const ConvertOption kConvertOptions[] = {
    {"-o", "OUT", "the output file, for a single picture",
     [](const std::string& value, ConvertOptions& options) {
       options.destination.output_file = value;
       return std::string();
     }},
    {"-d", "DIR",
     "the output folder: DIR/NAME.png (or .bmp) for each picture NAME.*;\n"
     "the pictures of a folder keep their places in its tree below DIR",
     [](const std::string& value, ConvertOptions& options) {
       options.destination.output_directory = value;
       return std::string();
     }},
    {"--format", "FMT", "bmp or png; otherwise the extension of OUT decides, and png with -d",
     [](const std::string& value, ConvertOptions& options) {
       return ParseFormat(value, options.settings.format) ? std::string()
                                                          : "unknown format '" + value + "'";
     }},
    {"--png-level", "N", "PNG compression from 0 (none, fastest) to 9 (smallest); default 2",
     [](const std::string& value, ConvertOptions& options) {
       options.settings.png_level = ParseNumber(value, kLowestPngLevel, kHighestPngLevel);
       return options.settings.png_level < 0 ? "--png-level takes a level from 0 to 9"
                                             : std::string();
     }},
    {"-j", "N",
     "convert N pictures at once, each in a worker process of its own; default: as\n"
     "many as there are cores",
     [](const std::string& value, ConvertOptions& options) {
       const int jobs = ParseNumber(value, 1, 1024);
       options.jobs = static_cast<unsigned>(std::max(jobs, 0));
       return jobs < 0 ? "-j takes a number of pictures from 1 to 1024" : std::string();
     }},
    {"--timeout", "S",
     "give up on a picture after S seconds (default 60); a plug-in that crashes or\n"
     "hangs costs that picture alone",
     [](const std::string& value, ConvertOptions& options) {
       const int seconds = ParseNumber(value, 1, 86400);
       options.time_limit = std::chrono::seconds(std::max(seconds, 0));
       return seconds < 0 ? "--timeout takes a number of seconds from 1 to 86400" : std::string();
     }},
    {"--keep-existing", nullptr, "leave pictures whose output exists alone",
     [](const std::string&, ConvertOptions& options) {
       options.settings.keep_existing = true;
       return std::string();
     }},
    {"--verbose", nullptr, "also list the files of folders that the module does not serve",
     [](const std::string&, ConvertOptions& options) {
       options.settings.verbose = true;
       return std::string();
     }},
    {"--quiet", nullptr, "no progress line on a terminal",
     [](const std::string&, ConvertOptions& options) {
       options.quiet = true;
       return std::string();
     }},
    {"--from-memory", nullptr,
     "hand the module each file's bytes instead of its name, as archive viewers\n"
     "do",
     [](const std::string&, ConvertOptions& options) {
       options.settings.from_memory = true;
       return std::string();
     }},
};

// "  -d DIR           the output folder: …", continuation lines indented under the help.
std::string ConvertOptionLines() {
  constexpr size_t kHelpColumn = 19;
  std::string lines;
  for (const ConvertOption& option : kConvertOptions) {
    std::string line = std::string("  ") + option.name;
    if (option.value != nullptr) {
      line += std::string(" ") + option.value;
    }
    line.resize(std::max(line.size() + 1, kHelpColumn), ' ');
    for (const char* help = option.help; *help != 0; ++help) {
      line += *help;
      if (*help == '\n') {
        line += std::string(kHelpColumn, ' ');
      }
    }
    lines += line + "\n";
  }
  return lines;
}

// ---------------------------------------------------------------------------------------------
// The commands

#if defined(_WIN32)
fs::path ProgramPath() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  return path;
}
#else
fs::path ProgramPath() {
  return fs::read_symlink("/proc/self/exe");
}
#endif

// The module built beside this program.
std::string DefaultModulePath() {
  return ShownName(ProgramPath().parent_path() / DEFAULT_MODULE_NAME);
}

struct Command;

// A command as given: its arguments, and the module it is to use.
struct Invocation {
  const Command& command;
  std::vector<std::string> arguments;
  std::string module_path;
};

struct Command {
  const char* synopsis;  // "probe FILE...": the command's name, then its arguments
  const char* summary;   // its line in the list of commands
  std::string (*description)();
  int (*run)(const Invocation& invocation);

  std::string Name() const {
    const std::string text = synopsis;
    return text.substr(0, text.find(' '));
  }
  std::string Usage() const {
    return std::string("usage: spihost [--module PATH] ") + synopsis + "\n\n" + description();
  }
};

int UsageError(const std::string& message, const std::string& usage) {
  Complain(message);
  std::fputs(usage.c_str(), stderr);
  return 2;
}

int UsageError(const Invocation& invocation, const std::string& message) {
  return UsageError(message, invocation.command.Usage());
}

ModuleInUse ModuleOf(const Invocation& invocation) {
  return {ShownName(ProgramPath()), invocation.module_path};
}

int RunInfo(const Invocation& invocation) {
  if (!invocation.arguments.empty()) {
    return UsageError(invocation, "info takes no arguments");
  }
  return DescribeCommand(ModuleOf(invocation));
}

int RunProbe(const Invocation& invocation) {
  if (invocation.arguments.empty()) {
    return UsageError(invocation, "probe needs at least one file");
  }
  return ProbeCommand(ModuleOf(invocation), invocation.arguments);
}

// Reads the convert command's arguments into options; an error to report when they are wrong.
std::string ParseConvertArguments(const std::vector<std::string>& arguments,
                                  ConvertOptions& options) {
  for (size_t i = 0; i < arguments.size(); ++i) {
    const auto option = std::find_if(
        std::begin(kConvertOptions), std::end(kConvertOptions),
        [&](const ConvertOption& candidate) { return arguments[i] == candidate.name; });
    if (option == std::end(kConvertOptions)) {
      options.inputs.push_back(arguments[i]);
      continue;
    }
    if (option->value != nullptr && i + 1 >= arguments.size()) {
      return arguments[i] + " needs a value";
    }
    const std::string problem =
        option->apply(option->value != nullptr ? arguments[++i] : "", options);
    if (!problem.empty()) {
      return problem;
    }
  }
  if (options.inputs.empty()) {
    return "convert needs at least one input";
  }
  Destination& destination = options.destination;
  std::string& format = options.settings.format;
  if (destination.output_file.empty() == destination.output_directory.empty()) {
    return "convert needs either -o OUT or -d DIR";
  }
  if (destination.output_file.empty()) {
    format = format.empty() ? "png" : format;
    destination.format = format;
    return "";
  }
  std::error_code error;
  if (options.inputs.size() > 1 || fs::is_directory(PathOf(options.inputs[0]), error)) {
    return "-o takes one picture; use -d DIR for several or for a folder";
  }
  if (format.empty()) {
    format = FormatOfExtension(PathOf(destination.output_file));
  }
  if (format.empty()) {
    return destination.output_file + ": say --format bmp or png, or name it .bmp or .png";
  }
  destination.format = format;
  return "";
}

int RunConvert(const Invocation& invocation) {
  ConvertOptions options;
  options.settings.format = "";  // until an option or the output's name says
  const std::string problem = ParseConvertArguments(invocation.arguments, options);
  if (!problem.empty()) {
    return UsageError(invocation, problem);
  }
  return ConvertCommand(ModuleOf(invocation), options);
}

const Command kCommands[] = {
    {"info", "what the module is and which files it serves",
     [] {
       return std::string(
           "Prints the module's interface version, description, file filters and format names, "
           "and\nwhether it provides previews.\n");
     },
     RunInfo},
    {"probe FILE...", "whether the module serves each file, and its size and depth",
     [] {
       return std::string(
           "Asks the module whether it serves each file, once with an open file handle and once "
           "with\nthe file's first 2 KiB in memory, and for served files prints size and colour "
           "depth.\n");
     },
     RunProbe},
    {"convert IN... (-o OUT | -d DIR) [OPTIONS]",
     "convert pictures, or folders of them, to BMP or PNG files",
     [] {
       return "Loads pictures through the module and writes each as a 24-bit BMP or an RGB PNG. "
              "An IN\nis a picture or a folder; a folder's files are looked through, folders "
              "below it too, and\neach one the module serves (by its content, whatever its "
              "name) is converted.\n" +
              ConvertOptionLines() +
              "An existing output is replaced only by a complete file, and Ctrl-C leaves none "
              "half\nwritten. Pictures that fail are reported and skipped; the exit status is "
              "then 1.\n";
     },
     RunConvert},
};

// "usage: spihost …" and the list of commands, one line each, or two for a long synopsis.
std::string ProgramUsage() {
  constexpr size_t kSummaryColumn = 24;
  std::string usage =
      "usage: spihost [--module PATH] COMMAND [ARGS]\n"
      "\n"
      "Loads an input plug-in module (by default the one beside spihost) and uses it as an\n"
      "image viewer does.\n"
      "\n"
      "commands:\n";
  for (const Command& command : kCommands) {
    std::string line = std::string("  ") + command.synopsis;
    line += line.size() + 2 > kSummaryColumn ? "\n" + std::string(kSummaryColumn, ' ')
                                             : std::string(kSummaryColumn - line.size(), ' ');
    usage += line + command.summary + "\n";
  }
  return usage + "\n'spihost COMMAND --help' describes a command.\n";
}

bool WantsHelp(const std::vector<std::string>& arguments) {
  return std::any_of(arguments.begin(), arguments.end(), [](const std::string& argument) {
    return argument == "--help" || argument == "-h";
  });
}

// ---------------------------------------------------------------------------------------------

int Run(std::vector<std::string> arguments) {
  std::string module_path = DefaultModulePath();
  while (!arguments.empty() && arguments.front() == "--module") {
    if (arguments.size() < 2) {
      return UsageError("--module needs a path", ProgramUsage());
    }
    module_path = arguments[1];
    arguments.erase(arguments.begin(), arguments.begin() + 2);
  }
  if (arguments.empty()) {
    return UsageError("no command given", ProgramUsage());
  }
  const std::string name = arguments.front();
  arguments.erase(arguments.begin());
  if (name == "--help" || name == "-h" || name == "help") {
    std::fputs(ProgramUsage().c_str(), stdout);
    return 0;
  }
  if (name == "worker") {  // how spihost starts its own worker processes; not for people
    return RunWorker(module_path, arguments);
  }
  const auto command =
      std::find_if(std::begin(kCommands), std::end(kCommands),
                   [&](const Command& candidate) { return candidate.Name() == name; });
  if (command == std::end(kCommands)) {
    return UsageError("unknown command '" + name + "'", ProgramUsage());
  }
  if (WantsHelp(arguments)) {
    std::fputs(command->Usage().c_str(), stdout);
    return 0;
  }
  return command->run({*command, arguments, module_path});
}

// Descriptors 0 to 2 open before anything else is: a process started with one of them closed
// (by cron, a service manager, `<&-`) would otherwise find its first pipe there, and hand a
// worker that pipe as its standard input or output.
void KeepStandardDescriptorsOpen() {
#if !defined(_WIN32)
  for (int descriptor = 0; descriptor <= 2; ++descriptor) {
    if (fcntl(descriptor, F_GETFD) < 0 && errno == EBADF) {
      open("/dev/null", descriptor == 0 ? O_RDONLY : O_WRONLY);  // takes the lowest free one
    }
  }
  // A worker that has died is found by its output, not by this.
  std::signal(SIGPIPE, SIG_IGN);
#endif
}

}  // namespace
}  // namespace spihost

#if defined(_WIN32)
// Windows gives the arguments in UTF-16, whatever the ANSI code page can spell; the console is
// told that spihost writes UTF-8.
int wmain(int argc, wchar_t** argv) {
  spihost::KeepStandardDescriptorsOpen();
  SetConsoleOutputCP(CP_UTF8);
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) {
    arguments.push_back(utf16::ToUtf8(argv[i]));
  }
  return spihost::Run(arguments);
}
#else
int main(int argc, char** argv) {
  spihost::KeepStandardDescriptorsOpen();
  return spihost::Run(std::vector<std::string>(argv + 1, argv + argc));
}
#endif
