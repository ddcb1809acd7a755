// spihost: a command-line host for input plug-in modules. It loads a module by path and uses it
// only through its entry points, as an image viewer does: to describe the module, to ask whether
// it serves files, and to convert pictures to BMP or PNG. File names are kept in UTF-8; on Windows
// they reach the module through its Unicode entry points where it has them, so that any name
// opens, and through the ANSI ones otherwise.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/conversion.h"
#include "host/handed_over_picture.h"
#include "host/picture_files.h"
#include "host/probes.h"
#include "host/worker.h"
#include "loader/named_calls.h"
#include "loader/plugin_loader.h"
#include "loader/results.h"
#include "loader/utf16.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace spihost {
namespace {

namespace fs = std::filesystem;
using named_calls::NamedCalls;
using plugin_loader::PluginModule;

void Complain(const std::string& message) {
  std::fprintf(stderr, "spihost: %s\n", message.c_str());
}

// ---------------------------------------------------------------------------------------------
// What each command does once its arguments are known to be right

constexpr char kInputPluginInterface[] = "00IN";

// What a module of another interface version than an input plug-in's is, for a line about it.
std::string InterfaceRemark(const std::string& version) {
  if (version == kInputPluginInterface) {
    return "";
  }
  return version.size() >= 4 && version.compare(2, 2, "AM") == 0
             ? " (an archive plug-in, not an input plug-in)"
             : " (not an input plug-in)";
}

int Info(const PluginModule& module, const std::string& module_path) {
  std::printf("module: %s\n", module_path.c_str());
  std::vector<std::string> strings;
  for (int32_t number = 0;; ++number) {
    char buffer[1024] = {};
    if (module.exports().GetPluginInfo(number, buffer, sizeof buffer) <= 0) {
      break;
    }
    strings.emplace_back(buffer);
  }
  if (strings.empty()) {
    Complain("the module gives no information");
    return 1;
  }
  std::printf("interface: %s%s\n", strings[0].c_str(), InterfaceRemark(strings[0]).c_str());
  if (strings.size() > 1) {
    std::printf("description: %s\n", strings[1].c_str());
  }
  // The rest come in pairs: a file filter and the name of its format.
  for (size_t i = 2; i < strings.size(); i += 2) {
    std::printf("format: %s", strings[i].c_str());
    if (i + 1 < strings.size()) {
      std::printf(" (%s)", strings[i + 1].c_str());
    }
    std::printf("\n");
  }
  // A module without previews answers -1 whatever it is given; one with them fails to open "".
  if (module.exports().GetPreview != nullptr) {
    void* info = nullptr;
    void* pixels = nullptr;
    const int32_t preview =
        module.exports().GetPreview("", 0, kInputModeFile, &info, &pixels, nullptr, 0);
    std::printf("previews: %s\n", preview == kPluginNotProvided ? "not provided" : "provided");
  }
  std::printf("unicode entry points: %s\n", module.HasUnicodeEntryPoints() ? "yes" : "no");
  const std::vector<std::string> missing = plugin_loader::MissingEntryPoints(module.exports());
  if (!missing.empty()) {
    std::string names;
    for (const std::string& name : missing) {
      names += (names.empty() ? "" : ", ") + name;
    }
    std::printf("missing entry points: %s\n", names.c_str());
  }
  return 0;
}

// A picture's size and depth as probe reports them: from GetPictureInfo, or where the module does
// not provide it or it fails, from the bitmap GetPicture hands over; never numbers that cannot be
// a picture's.
struct PictureFacts {
  int32_t width = 0, height = 0, depth = 0;
  std::string source;   // where they came from, when not from GetPictureInfo
  std::string problem;  // why there are none
};

// No picture side is longer than this; a module that says so writes nonsense (stb_image draws
// the same line).
constexpr int32_t kLongestSide = 1 << 24;

bool CanBeAPicture(int32_t width, int32_t height, int32_t depth) {
  const bool known_depth =
      depth == 1 || depth == 4 || depth == 8 || depth == 16 || depth == 24 || depth == 32;
  return width >= 0 && height >= 0 && width <= kLongestSide && height <= kLongestSide &&
         known_depth;
}

PictureFacts FactsOf(const NamedCalls& calls, const std::string& file) {
  PictureFacts facts;
  PictureInfoRecord record{};
  const int32_t described = calls.GetPictureInfo(file.c_str(), 0, kInputModeFile, &record);
  if (described == kPluginSuccess) {
    if (!CanBeAPicture(record.width, record.height, record.colour_depth)) {
      facts.problem = "picture information that cannot be true (" + std::to_string(record.width) +
                      " x " + std::to_string(record.height) + ", " +
                      std::to_string(record.colour_depth) + " bits per pixel)";
      return facts;
    }
    facts.width = record.width;
    facts.height = record.height;
    facts.depth = record.colour_depth;
    return facts;
  }
  void* info = nullptr;
  void* pixels = nullptr;
  const int32_t loaded =
      calls.GetPicture(file.c_str(), 0, kInputModeFile, &info, &pixels, nullptr, 0);
  if (loaded != kPluginSuccess) {
    facts.problem = "no picture information (GetPictureInfo: " + results::Describe(described) +
                    "; GetPicture: " + results::Describe(loaded) + ")";
    return facts;
  }
  // The bitmap is checked against the blocks that hold it, as convert checks it.
  const HandedOverPicture picture(host_services::HandedOverBlocks(info, pixels));
  facts.problem = picture.problem();
  if (!facts.problem.empty()) {
    return facts;
  }
  facts.width = picture.layout().width;
  facts.height = picture.layout().height;
  facts.depth = static_cast<int32_t>(picture.layout().bits);
  facts.source = " (from the loaded picture; GetPictureInfo: " + results::Describe(described) + ")";
  return facts;
}

int Probe(const NamedCalls& calls, const std::vector<std::string>& files) {
  int status = 0;
  for (const std::string& file : files) {
    const int32_t by_handle = ProbeByHandle(calls, file);
    if (by_handle < 0) {
      Complain(file + ": cannot be opened");
      status = 1;
      continue;
    }

    const int32_t by_memory = ProbeFromMemory(calls, file);

    if (by_handle == 0 && by_memory == 0) {
      std::printf("%s: not served\n", file.c_str());
      continue;
    }
    std::printf("%s: served (by handle: %s, from memory: %s)", file.c_str(),
                by_handle != 0 ? "yes" : "no", by_memory != 0 ? "yes" : "no");
    const PictureFacts facts = FactsOf(calls, file);
    if (facts.problem.empty()) {
      std::printf(", %d x %d, %d bits per pixel%s\n", facts.width, facts.height, facts.depth,
                  facts.source.c_str());
    } else {
      std::printf(", %s\n", facts.problem.c_str());
      status = 1;
    }
  }
  return status;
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
  std::string extension = path.extension().u8string();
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
  const char* help;   // lines after the first are indented under it; null: not listed
  // Applies the option; an error to report when its value is wrong.
  std::string (*apply)(const std::string& value, ConvertOptions& options);
};

const ConvertOption kConvertOptions[] = {
    {"-o", "OUT", "the output file, for a single picture",
     [](const std::string& value, ConvertOptions& options) {
       options.output_file = value;
       return std::string();
     }},
    {"-d", "DIR",
     "the output folder: DIR/NAME.png (or .bmp) for each picture NAME.*;\n"
     "the pictures of a folder keep their places in its tree below DIR",
     [](const std::string& value, ConvertOptions& options) {
       options.output_directory = value;
       return std::string();
     }},
    {"--format", "FMT", "bmp or png; otherwise the extension of OUT decides, and png with -d",
     [](const std::string& value, ConvertOptions& options) {
       return ParseFormat(value, options.format) ? std::string() : "unknown format '" + value + "'";
     }},
    {"--png-level", "N", "PNG compression from 0 (none, fastest) to 9 (smallest); default 2",
     [](const std::string& value, ConvertOptions& options) {
       options.png_level = ParseNumber(value, kLowestPngLevel, kHighestPngLevel);
       return options.png_level < 0 ? "--png-level takes a level from 0 to 9" : std::string();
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
       options.keep_existing = true;
       return std::string();
     }},
    {"--verbose", nullptr, "also list the files of folders that the module does not serve",
     [](const std::string&, ConvertOptions& options) {
       options.verbose = true;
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
       options.from_memory = true;
       return std::string();
     }},
    // How spihost starts its own worker processes; not for people.
    {"--worker", nullptr, nullptr,
     [](const std::string&, ConvertOptions& options) {
       options.worker = true;
       return std::string();
     }},
};

// "  -d DIR           the output folder: …", continuation lines indented under the help.
std::string ConvertOptionLines() {
  constexpr size_t kHelpColumn = 19;
  std::string lines;
  for (const ConvertOption& option : kConvertOptions) {
    if (option.help == nullptr) {
      continue;
    }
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
  return (ProgramPath().parent_path() / DEFAULT_MODULE_NAME).u8string();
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

// The module, or null once the reason it cannot be loaded has been reported.
std::unique_ptr<const PluginModule> LoadModule(const Invocation& invocation) {
  std::string error;
  std::unique_ptr<const PluginModule> module =
      plugin_loader::LoadPluginModule(invocation.module_path, &error);
  if (module == nullptr) {
    Complain(invocation.module_path + ": " + error);
  }
  return module;
}

int RunInfo(const Invocation& invocation) {
  if (!invocation.arguments.empty()) {
    return UsageError(invocation, "info takes no arguments");
  }
  const std::unique_ptr<const PluginModule> module = LoadModule(invocation);
  return module == nullptr ? 1 : Info(*module, invocation.module_path);
}

// The module, when it is an input plug-in with IsSupported and GetPicture (and so the Unicode
// twins too, where it uses them); otherwise null once the reason has been reported.
std::unique_ptr<const PluginModule> LoadInputPlugin(const Invocation& invocation) {
  std::unique_ptr<const PluginModule> module = LoadModule(invocation);
  if (module == nullptr) {
    return nullptr;
  }
  char version[64] = {};
  module->exports().GetPluginInfo(0, version, sizeof version);
  if (std::string(version) != kInputPluginInterface) {
    Complain(invocation.module_path + ": its interface is \"" + version + "\"" +
             InterfaceRemark(version));
    return nullptr;
  }
  for (const auto& [name, present] :
       {std::pair{"IsSupported", module->exports().IsSupported != nullptr},
        std::pair{"GetPicture", module->exports().GetPicture != nullptr}}) {
    if (!present) {
      Complain(invocation.module_path + ": the module does not export " + name);
      return nullptr;
    }
  }
  return module;
}

int RunProbe(const Invocation& invocation) {
  const std::unique_ptr<const PluginModule> module = LoadInputPlugin(invocation);
  if (module == nullptr) {
    return 1;
  }
  if (invocation.arguments.empty()) {
    return UsageError(invocation, "probe needs at least one file");
  }
  return Probe(NamedCalls(*module, named_calls::ViewerNames(*module)), invocation.arguments);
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
  if (options.output_file.empty() == options.output_directory.empty()) {
    return "convert needs either -o OUT or -d DIR";
  }
  if (options.output_file.empty()) {
    options.format = options.format.empty() ? "png" : options.format;
    return "";
  }
  std::error_code error;
  if (options.inputs.size() > 1 || fs::is_directory(PathOf(options.inputs[0]), error)) {
    return "-o takes one picture; use -d DIR for several or for a folder";
  }
  if (options.format.empty()) {
    options.format = FormatOfExtension(PathOf(options.output_file));
  }
  if (options.format.empty()) {
    return options.output_file + ": say --format bmp or png, or name it .bmp or .png";
  }
  return "";
}

int RunConvert(const Invocation& invocation) {
  ConvertOptions options;
  const std::string problem = ParseConvertArguments(invocation.arguments, options);
  if (!problem.empty()) {
    return UsageError(invocation, problem);
  }
  const std::unique_ptr<const PluginModule> module = LoadInputPlugin(invocation);
  if (module == nullptr) {
    return 1;
  }
  if (options.worker) {
    return RunWorker(NamedCalls(*module, named_calls::ViewerNames(*module)), options);
  }
  // Workers load the same module with the same options; this process only checked that it can.
  options.worker_command = {ProgramPath().u8string(), "--module", invocation.module_path,
                            "convert"};
  options.worker_command.insert(options.worker_command.end(), invocation.arguments.begin(),
                                invocation.arguments.end());
  options.worker_command.push_back("--worker");
  return ConvertPictures(options);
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

}  // namespace
}  // namespace spihost

#if defined(_WIN32)
// Windows gives the arguments in UTF-16, whatever the ANSI code page can spell; the console is
// told that spihost writes UTF-8.
int wmain(int argc, wchar_t** argv) {
  SetConsoleOutputCP(CP_UTF8);
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) {
    arguments.push_back(utf16::ToUtf8(argv[i]));
  }
  return spihost::Run(arguments);
}
#else
int main(int argc, char** argv) {
  return spihost::Run(std::vector<std::string>(argv + 1, argv + argc));
}
#endif
