/*
 * Turns spihost's argument list into a CommandLine, and builds its help from the same two tables,
 * kCommands and kOptions. Parser walks the arguments once and hands each one to Operand,
 * LongOption or ShortOptions. Every option, however it is spelt, ends in Apply, which takes a
 * missing value from the next argument and runs the option's apply function on the shared
 * CommandLine. Once the arguments run out, Check judges what only the whole line shows, and any
 * error turns the action into kUsageError. The help functions walk the same tables and wrap each
 * entry to 80 columns, with help text starting in column 26.
 */
#include "host/command_line/options.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <system_error>

#include "host/file_names.h"

namespace spihost {
namespace {

namespace fs = std::filesystem;

// Names are padded by ToHelpColumn up to the help column, and both the help and its continuation
// lines wrap at the width.
constexpr size_t kHelpWidth = 80;
constexpr size_t kHelpColumn = 26;

// The commands, each with its operands, its line in spihost's help and its own description.
struct Command {
  const char* name;
  const char* operands;
  const char* summary;
  const char* description;
};

// This order is the order of the commands in the general help, in CommandTable and among the
// candidates Suggestion weighs. Check tests operands only for the three names it spells out.
const Command kCommands[] = {
    {"info", "", "what the module is and which files it serves",
     "Prints the module's interface version, description, file filters and format names, "
     "whether it provides previews, and which entry points it lacks."},
    {"probe", "FILE...", "whether the module serves each file, and the picture's size and depth",
     "Asks the module whether it serves each file, once with an open file handle and once with "
     "the file's first 2 KiB in memory, and prints the size and colour depth of each picture it "
     "serves."},
    {"convert", "IN... (-o OUT | -d DIR)",
     "convert pictures, or folders of them, to PNG or BMP files",
     "Converts pictures with the module. An IN is a picture or a folder: each file of a folder, "
     "and of the folders below it, is offered to the module, which decides by its content whether "
     "it serves it. PNG files keep the picture's kind: indexed with its palette, RGB, or RGBA "
     "where the plug-in gives alpha. BMP files hold the bitmap as the plug-in handed it over."},
};

// Appended after convert's options in its help and returned by ConvertEpilogue, so the exit
// statuses are written out in one place.
const char kConvertEpilogue[] =
    "An existing output is replaced only by a complete file, and Ctrl-C leaves none half written. "
    "Exit status: 0 when every picture was written, 1 when one was not, 2 for a mistake on the "
    "command line, 130 (143, 129) when stopped by Ctrl-C (SIGTERM, SIGHUP).";

// A whole number from first to last, or -1.
int ParseNumber(const std::string& text, int first, int last) {
  // Six digits at most stays within a 32-bit int, so std::stoi cannot throw here; a sign, a space
  // or empty text fails before it is called. For example, ParseNumber("10", 0, 9) parses 10, which
  // is above last, and returns -1, as does "-1" for its minus sign.
  if (text.empty() || text.size() > 6 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return -1;
  }
  const int number = std::stoi(text);
  return number >= first && number <= last ? number : -1;
}

std::string Lowercase(std::string text) {
  for (char& c : text) {
    // The cast to unsigned char keeps std::tolower's argument in its defined range for bytes above
    // 127, as in UTF-8 names.
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return text;
}

// "png" or "bmp" for a format's name in any case; empty for anything else.
std::string FormatNamed(const std::string& name) {
  const std::string format = Lowercase(name);
  // Comparing the lowered name lets "PNG" and "Bmp" through as "png" and "bmp"; the empty result
  // is what callers test for a bad or missing format.
  return format == "png" || format == "bmp" ? format : "";
}

// Each option, named once: its names, the value it takes, the commands it goes with, the heading
// it is listed under, its help (with its default) and what it does.
struct Option {
  char short_name;        // 0: none
  const char* long_name;  // null: none
  const char* value;      // the value it takes; null for a switch
  bool every_command;     // false: convert's alone
  // Options that share a heading are grouped under it in the help, and the headings come in the
  // order they first appear in this table.
  const char* heading;
  const char* help;
  // Applies the option; an error to say when its value is wrong.
  std::string (*apply)(const std::string& value, CommandLine& line);
};

// An apply function writes only into the CommandLine it gets, and a non-empty result stops parsing
// with that message. A long name's beginning matches every name it starts, so "--keep" is
// ambiguous between keep-existing and keep-extension, and a new name can make a shortened spelling
// ambiguous.
const Option kOptions[] = {
    {0, "module", "PATH", true, "Options for every command",
     "the input plug-in to use (default: the one beside spihost)",
     [](const std::string& value, CommandLine& line) {
       line.module_path = value;
       return std::string();
     }},
#if !defined(_WIN32)  // Windows plug-ins run under Wine only where spihost is not Windows's own
    {0, "windows-workers", "DIR", true, "Options for every command",
     "where spihost.exe and spihost32.exe are, which run Windows plug-ins under Wine (default: "
     "beside spihost, then where it was built to find them)",
     [](const std::string& value, CommandLine& line) {
       line.launch.windows_workers = value;
       return std::string();
     }},
    {0, "wine", "PATH", true, "Options for every command",
     "the Wine loader for Windows plug-ins (default: WINELOADER, then wine64, or wine for "
     "32-bit plug-ins)",
     [](const std::string& value, CommandLine& line) {
       line.launch.wine = value;
       return std::string();
     }},
#endif
    {'h', "help", nullptr, true, "Options for every command", "print this help and exit",
     [](const std::string&, CommandLine& line) {
       line.action = CommandLine::Action::kHelp;
       return std::string();
     }},
    {'V', "version", nullptr, true, "Options for every command", "print spihost's version and exit",
     [](const std::string&, CommandLine& line) {
       line.action = CommandLine::Action::kVersion;
       return std::string();
     }},
    {'o', "output", "OUT", false, "Output",
     "the output file, for one picture; its extension picks the format",
     [](const std::string& value, CommandLine& line) {
       line.convert.destination.output_file = value;
       return std::string();
     }},
    {'d', "output-dir", "DIR", false, "Output",
     "the output folder: DIR/NAME.png for each picture NAME.*, those of a folder or a list in "
     "their places below DIR",
     [](const std::string& value, CommandLine& line) {
       line.convert.destination.output_directory = value;
       return std::string();
     }},
    {0, "format", "FMT", false, "Output",
     "png or bmp, in any case (default: png with -d, the extension of OUT with -o)",
     [](const std::string& value, CommandLine& line) {
       // FormatNamed returns empty for anything but png or bmp, so the emptied format doubles as
       // the error test; a later --format replaces it.
       line.convert.settings.format = FormatNamed(value);
       return line.convert.settings.format.empty()
                  ? "--format takes png or bmp, not '" + value + "'"
                  : std::string();
     }},
    {0, "png-level", "N", false, "Output",
     "zlib's compression level, from 0 (none, fastest) to 9 (slowest); a higher level is not "
     "always smaller, and 2 is near the best for most pictures (default: 2)",
     [](const std::string& value, CommandLine& line) {
       // ParseNumber gives -1 for a value outside kLowestPngLevel to kHighestPngLevel, and that -1
       // is stored and then tested, so "--png-level 10" fails with the message below.
       line.convert.settings.png_level = ParseNumber(value, kLowestPngLevel, kHighestPngLevel);
       return line.convert.settings.png_level < 0
                  ? "--png-level takes a level from 0 to 9, not '" + value + "'"
                  : std::string();
     }},
    {0, "keep-existing", nullptr, false, "Output", "leave pictures whose output exists alone",
     [](const std::string&, CommandLine& line) {
       line.convert.settings.keep_existing = true;
       return std::string();
     }},
    {0, "keep-extension", nullptr, false, "Output",
     "name each output after its input's whole name: a.bmp and a.pac become a.bmp.png and "
     "a.pac.png",
     [](const std::string&, CommandLine& line) {
       line.convert.destination.keep_extension = true;
       return std::string();
     }},
    {0, "files-from", "FILE", false, "Inputs",
     "also convert the files and folders named in FILE, one a line ('-' for standard input), "
     "each in its place below DIR; may be given more than once",
     [](const std::string& value, CommandLine& line) {
       line.convert.files_from.push_back(value);
       return std::string();
     }},
    {'0', "null", nullptr, false, "Inputs",
     "the names in FILE end with a NUL, as find -print0 writes them",
     [](const std::string&, CommandLine& line) {
       line.convert.null_separated = true;
       return std::string();
     }},
    {0, "from-memory", nullptr, false, "Inputs",
     "hand the module each file's bytes instead of its name, as archive viewers do",
     [](const std::string&, CommandLine& line) {
       line.convert.settings.from_memory = true;
       return std::string();
     }},
    {'j', "jobs", "N", false, "Running",
     "convert N pictures at once, each in a worker process of its own (default: one per core)",
     [](const std::string& value, CommandLine& line) {
       // A bad value such as "-j 0" gives -1, which is clamped to 0 before the unsigned cast so it
       // cannot wrap to a huge count; the error returned below ends parsing anyway.
       const int jobs = ParseNumber(value, 1, 1024);
       line.convert.jobs = static_cast<unsigned>(std::max(jobs, 0));
       return jobs < 0 ? "--jobs takes a number of pictures from 1 to 1024, not '" + value + "'"
                       : std::string();
     }},
    {0, "timeout", "S", true, "Options for every command",
     "give up on a worker that takes S seconds to load the module, or to do one file: a plug-in "
     "that crashes or hangs costs that file alone (default: 60)",
     [](const std::string& value, CommandLine& line) {
       // Same pattern as --jobs: -1 becomes zero seconds, and the returned error stops parsing.
       const int seconds = ParseNumber(value, 1, 86400);
       line.time_limit = std::chrono::seconds(std::max(seconds, 0));
       return seconds < 0
                  ? "--timeout takes a number of seconds from 1 to 86400, not '" + value + "'"
                  : std::string();
     }},
    {'q', "quiet", nullptr, false, "Reporting", "print only failures",
     [](const std::string&, CommandLine& line) {
       line.convert.verbosity = Verbosity::kQuiet;
       return std::string();
     }},
    {'v', "verbose", nullptr, false, "Reporting", "also list the files the module does not serve",
     [](const std::string&, CommandLine& line) {
       line.convert.verbosity = Verbosity::kVerbose;
       return std::string();
     }},
    {0, "json", nullptr, false, "Reporting",
     "write JSON Lines on stdout: an object per file, then one with the totals",
     [](const std::string&, CommandLine& line) {
       line.convert.json = true;
       return std::string();
     }},
};

// "--jobs" or "-o": how the option is named in messages.
std::string Spelled(const Option& option) {
  // Prefers the long name, so messages say "--output" even where "-o" was typed.
  return option.long_name != nullptr ? std::string("--") + option.long_name
                                     : std::string("-") + option.short_name;
}

// Null for an unknown name, which HelpText takes as a request for the general help and HelpHint as
// no command.
const Command* CommandNamed(const std::string& name) {
  for (const Command& command : kCommands) {
    if (name == command.name) {
      return &command;
    }
  }
  return nullptr;
}

// The optimal string alignment distance: edits, a swap of neighbours counting as one.
size_t Distance(const std::string& a, const std::string& b) {
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) {
    d[i][0] = i;
  }
  for (size_t j = 0; j <= b.size(); ++j) {
    d[0][j] = j;
  }
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min(
          {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      // The swap test looks back two characters on each side, so it needs i and j above 1.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

// " (did you mean 'WORD'?)" for the nearest candidate within two edits, else nothing.
std::string Suggestion(const std::string& word, const std::vector<std::string>& candidates) {
  const std::string* nearest = nullptr;
  // Starting best at 3 admits only distances 0 to 2, and the strict < keeps the earlier of two
  // equally near candidates.
  size_t best = 3;
  for (const std::string& candidate : candidates) {
    const size_t distance = Distance(word, candidate);
    // The second bound scales with the candidate: for "info", 4/2+1 = 3 allows two edits, but a
    // two-letter candidate would allow only one.
    if (distance < best && distance < candidate.size() / 2 + 1) {
      best = distance;
      nearest = &candidate;
    }
  }
  return nearest == nullptr ? "" : " (did you mean '" + *nearest + "'?)";
}

// Reads the arguments one at a time as getopt_long reads them.
class Parser {
 public:
  // The parser keeps a reference to arguments, so they must outlive it; ParseCommandLine builds
  // and uses it in one expression.
  explicit Parser(const std::vector<std::string>& arguments) : arguments_(arguments) {
    line_.convert.settings.format.clear();  // until --format or the output's name says
  }

  CommandLine Parse() {
    // next_ is a member because Apply also advances it when it takes a value from the following
    // argument. The loop stops at the first error or at --help or --version, so later arguments
    // are never examined: "spihost --help bogus" prints help, not an error.
    for (next_ = 0; next_ < arguments_.size() && line_.error.empty() && !Finished();) {
      const std::string& argument = arguments_[next_++];
      // Once "worker" is seen, every later argument, options and "--" included, is passed through
      // untouched.
      if (line_.action == CommandLine::Action::kWorker) {
        line_.worker_arguments.push_back(argument);
      } else if (!options_ended_ && argument == "--") {
        options_ended_ = true;
      } else if (options_ended_ || argument.size() < 2 || argument[0] != '-') {
        Operand(argument);
      } else if (argument[1] == '-') {
        LongOption(argument.substr(2));
      } else {
        ShortOptions(argument.substr(1));
      }
    }
    if (line_.error.empty() && !Finished()) {
      Check();
    }
    if (!line_.error.empty()) {
      line_.action = CommandLine::Action::kUsageError;
    }
    return line_;
  }

 private:
  // Help and version skip Check, so "spihost convert --help" needs no -o or inputs.
  bool Finished() const {
    return line_.action == CommandLine::Action::kHelp ||
           line_.action == CommandLine::Action::kVersion;
  }

  // The first operand names the command and later ones are its operands, so options may come
  // before or after the command. An unknown first word gets a spelling hint; failing that, if it
  // exists on disk, it gets a hint to use convert.
  void Operand(const std::string& argument) {
    if (!line_.command.empty()) {
      line_.operands.push_back(argument);
      return;
    }
    if (argument == "worker") {  // how spihost starts its own worker processes
      line_.action = CommandLine::Action::kWorker;
      line_.command = argument;
      return;
    }
    if (CommandNamed(argument) == nullptr) {
      std::vector<std::string> names;
      for (const Command& command : kCommands) {
        names.push_back(command.name);
      }
      std::string hint = Suggestion(argument, names);
      std::error_code error;
      // The error_code overload reports false instead of throwing when the path cannot be
      // examined.
      if (hint.empty() && fs::exists(PathOf(argument), error)) {
        // "spihost in.pac -o out.png", as ImageMagick's convert is called.
        hint = " (to convert it: spihost convert " + argument + " -o OUT)";
      }
      line_.error = "unknown command '" + argument + "'" + hint;
      return;
    }
    line_.command = argument;
  }

  // The name before any '=' is matched as a prefix of every long name. An exact match wins even
  // when it begins other names, so "--output" picks output over output-dir, while "--out" is
  // ambiguous between the two.
  void LongOption(const std::string& text) {
    const size_t equals = text.find('=');
    const std::string name = text.substr(0, equals);
    std::vector<const Option*> matches;
    for (const Option& option : kOptions) {
      if (option.long_name == nullptr || std::string(option.long_name).rfind(name, 0) != 0) {
        continue;
      }
      if (name == option.long_name) {
        matches = {&option};
        break;
      }
      matches.push_back(&option);
    }
    // No match gets a spelling hint against the full "--" names; two or more matches list every
    // candidate instead.
    if (matches.size() != 1) {
      std::string error = "unknown option '--" + name + "'";
      if (matches.empty()) {
        std::vector<std::string> names;
        for (const Option& option : kOptions) {
          if (option.long_name != nullptr) {
            names.push_back(std::string("--") + option.long_name);
          }
        }
        error += Suggestion("--" + name, names);
      } else {
        error = "option '--" + name + "' is ambiguous:";
        for (const Option* option : matches) {
          error += " " + Spelled(*option);
        }
      }
      line_.error = error;
      return;
    }
    const Option& option = *matches[0];
    // A switch given "=value" is an error. "--jobs=" passes an empty value, which the option's own
    // check rejects, while "--jobs" with no '=' takes its value from the next argument in Apply.
    if (option.value == nullptr && equals != std::string::npos) {
      line_.error = "option '" + Spelled(option) + "' takes no value";
      return;
    }
    Apply(option,
          equals != std::string::npos ? std::optional(text.substr(equals + 1)) : std::nullopt);
  }

  // "-qv", "-j4", "-j 4", "-qj4".
  void ShortOptions(const std::string& letters) {
    // Letters are switches until one takes a value; the rest of the group is then its value, or,
    // when nothing follows, the next argument. "-qj4" applies -q, then -j with "4", while "-jq"
    // gives -j the value "q" and fails.
    for (size_t i = 0; i < letters.size() && line_.error.empty(); ++i) {
      const Option* option = nullptr;
      for (const Option& candidate : kOptions) {
        if (candidate.short_name != 0 && candidate.short_name == letters[i]) {
          option = &candidate;
        }
      }
      if (option == nullptr) {
        line_.error = "unknown option '-" + std::string(1, letters[i]) + "'";
        return;
      }
      if (option->value != nullptr) {
        Apply(*option,
              i + 1 < letters.size() ? std::optional(letters.substr(i + 1)) : std::nullopt);
        return;
      }
      Apply(*option, std::nullopt);
    }
  }

  // Applies an option with its value, taken from the next argument when it came without one.
  void Apply(const Option& option, std::optional<std::string> value) {
    // Only an option that takes a value and came without one consumes the next argument, even one
    // starting with '-': "-o -v" names an output file "-v".
    if (option.value != nullptr && !value) {
      if (next_ >= arguments_.size()) {
        line_.error = "option '" + Spelled(option) + "' needs a value";
        return;
      }
      value = arguments_[next_++];
    }
    // given_ lets Check reject convert-only options used with another command, which can only be
    // judged once the command is known, since options may come before it.
    given_.push_back(&option);
    // The returned message replaces any earlier error, but parsing stops at the first one, so only
    // that message shows.
    line_.error = option.apply(value.value_or(""), line_);
  }

  // What only the whole line tells: the command, whether its options and operands fit it.
  void Check() {
    // A worker's arguments are its own to check, so none of the rules below apply.
    if (line_.action == CommandLine::Action::kWorker) {
      return;
    }
    if (line_.command.empty()) {
      line_.error = "no command given";
      return;
    }
    for (const Option* option : given_) {
      if (!option->every_command && line_.command != "convert") {
        line_.error = line_.command + " takes no option '" + Spelled(*option) + "'";
        return;
      }
    }
    if (line_.command == "info" && !line_.operands.empty()) {
      line_.error = "info takes no arguments";
    } else if (line_.command == "probe" && line_.operands.empty()) {
      line_.error = "probe needs at least one file";
    } else if (line_.command == "convert") {
      line_.error = CheckConvert();
    }
  }

  // Returns the first problem found, or empty, and fills in what later code reads: the inputs,
  // verbose and destination.format. With -d the format defaults to png; with -o it must agree with
  // the output's extension, which supplies it when --format is absent. For example, -o out.BMP
  // alone gives "bmp", and the same name with --format png fails.
  std::string CheckConvert() {
    ConvertOptions& convert = line_.convert;
    convert.inputs = line_.operands;
    Destination& destination = convert.destination;
    std::string& format = convert.settings.format;
    convert.settings.verbose = convert.verbosity == Verbosity::kVerbose;
    if (convert.null_separated && convert.files_from.empty()) {
      return "-0 goes with --files-from";
    }
    if (convert.inputs.empty() && convert.files_from.empty()) {
      return "convert needs at least one input";
    }
    if (!destination.output_file.empty() && !destination.output_directory.empty()) {
      return "-o names the output file of one picture and -d the folder for the outputs; give "
             "one of them";
    }
    if (destination.output_file.empty() && destination.output_directory.empty()) {
      return "convert needs -o OUT for one picture or -d DIR for the outputs";
    }
    if (destination.output_file.empty()) {
      format = format.empty() ? "png" : format;
      destination.format = format;
      return "";
    }
    std::error_code error;
    // -o takes exactly one command-line input, no list and no folder; is_directory with an
    // error_code reports false for a path it cannot examine.
    if (convert.inputs.size() != 1 || !convert.files_from.empty() ||
        fs::is_directory(PathOf(convert.inputs[0]), error)) {
      return "-o takes one picture; use -d DIR for several, a folder or a list";
    }
    const std::string& output = destination.output_file;
    // An empty filename catches names ending in a separator, such as "out/", before the extension
    // is read.
    if (PathOf(output).filename().empty() || fs::is_directory(PathOf(output), error)) {
      return output + ": a folder; -o names the output file, -d DIR the folder for the outputs";
    }
    const std::string extension = ShownName(PathOf(output).extension());
    // extension() keeps the leading dot, which is removed here; a name without one, like "out",
    // gives no format, so --format must then name it.
    const std::string named = FormatNamed(extension.empty() ? "" : extension.substr(1));
    if (!format.empty() && !named.empty() && format != named) {
      return output + ": a " + named + " name, but --format says " + format;
    }
    format = format.empty() ? named : format;
    if (format.empty()) {
      return output + ": say --format png or bmp, or name it .png or .bmp";
    }
    if (destination.output_file == "-" && convert.json) {
      return "-o - writes the picture on standard output, where --json would write too";
    }
    destination.format = format;
    return "";
  }

  const std::vector<std::string>& arguments_;
  size_t next_ = 0;
  bool options_ended_ = false;
  std::vector<const Option*> given_;
  CommandLine line_;
};

// Appends text to the help's last line, wrapped within the help's width, each line after the
// first indented.
void AppendWrapped(const std::string& text, size_t indent, std::string& lines) {
  // Columns are counted from the last newline already in lines, so text can continue a line that
  // ToHelpColumn padded. Words split at single spaces, and a break happens only past the indent,
  // so a word too long for the width is still placed, overrunning the line, rather than breaking
  // again before it.
  size_t line_start = lines.rfind('\n');
  line_start = line_start == std::string::npos ? 0 : line_start + 1;
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find(' ', at), text.size());
    const std::string word = text.substr(at, end - at);
    at = end + 1;
    const size_t column = lines.size() - line_start;
    // fresh means no space is needed: at the start of a line or after padding. For example, at
    // column 75 a five-letter word needs 75+1+5 = 81 > 80 columns and moves to the next line,
    // indented 26.
    bool fresh = column == 0 || lines.back() == ' ';
    if (column > indent && column + !fresh + word.size() > kHelpWidth) {
      lines += "\n" + std::string(indent, ' ');
      // Set so that the indent counts as columns already used on the new line.
      line_start = lines.size() - indent;
      fresh = true;
    }
    lines += (fresh ? "" : " ") + word;
  }
  lines += "\n";
}

// Pads the names at the start of a help line out to the help column, or ends their line where
// they reach it: the help then starts on the next line, in that column.
std::string ToHelpColumn(std::string names) {
  // Two columns are kept between names and help. "  -j, --jobs N" is 14 characters and is padded
  // to 26, while "      --windows-workers DIR" is 27, so its help starts on the next line.
  if (names.size() + 2 > kHelpColumn) {
    return names + "\n" + std::string(kHelpColumn, ' ');
  }
  names.resize(kHelpColumn, ' ');
  return names;
}

// "  -j, --jobs N          convert N pictures at once, …", wrapped below its help column.
void AppendOption(const Option& option, std::string& lines) {
  // Names without a short letter get four spaces in place of "  -x", so all long names line up.
  std::string names = option.short_name != 0 ? std::string("  -") + option.short_name : "    ";
  if (option.long_name != nullptr) {
    names += std::string(option.short_name != 0 ? ", --" : "  --") + option.long_name;
  }
  if (option.value != nullptr) {
    names += std::string(" ") + option.value;
  }
  lines += ToHelpColumn(names);
  AppendWrapped(option.help, kHelpColumn, lines);
}

// The options under each heading, in the table's order: convert's own or those of every
// command, these under the heading given.
void AppendOptions(bool every_command, std::string& lines, const char* heading_given = nullptr) {
  std::vector<std::string> headings;
  for (const Option& option : kOptions) {
    if (option.every_command == every_command &&
        std::find(headings.begin(), headings.end(), option.heading) == headings.end()) {
      headings.push_back(option.heading);
    }
  }
  for (const std::string& heading : headings) {
    // A heading_given replaces each heading's title, but options are still grouped by their own
    // heading.
    lines += "\n" + (heading_given != nullptr ? heading_given : heading) + ":\n";
    for (const Option& option : kOptions) {
      if (option.every_command == every_command && heading == option.heading) {
        AppendOption(option, lines);
      }
    }
  }
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
  return Parser(arguments).Parse();
}

// Any name that is not a command, the empty one included, gives the general help: usage,
// description, the commands with their summaries, and the every-command options. A command's help
// has its usage, its description and the every-command options, with convert's own options before
// them and its exit statuses after.
std::string HelpText(const std::string& name) {
  std::string lines;
  const Command* command = CommandNamed(name);
  if (command == nullptr) {
    lines = "usage: spihost [OPTIONS] COMMAND [ARGUMENTS]\n\n";
    AppendWrapped(SpihostDescription(), 0, lines);
    lines += "\nCommands:\n";
    for (const Command& each : kCommands) {
      std::string synopsis = std::string("  ") + each.name;
      // An empty operands string begins with its terminating zero, so this tests for operands
      // without building a string.
      if (*each.operands != 0) {
        synopsis += std::string(" ") + each.operands;
      }
      lines += ToHelpColumn(synopsis);
      AppendWrapped(each.summary, kHelpColumn, lines);
    }
    AppendOptions(true, lines, "Options");
    return lines + "\n'spihost COMMAND --help' describes a command.\n";
  }
  lines = std::string("usage: spihost [OPTIONS] ") + command->name +
          (*command->operands != 0 ? std::string(" ") + command->operands : "") + "\n\n";
  AppendWrapped(command->description, 0, lines);
  if (name == "convert") {
    AppendOptions(false, lines);
  }
  AppendOptions(true, lines);
  if (name == "convert") {
    lines += "\n";
    AppendWrapped(kConvertEpilogue, 0, lines);
  }
  return lines;
}

// Copies the command table so that documents built from it list the same commands as the help.
std::vector<CommandDescription> CommandTable() {
  std::vector<CommandDescription> table;
  for (const Command& command : kCommands) {
    table.push_back({command.name, command.operands, command.summary, command.description});
  }
  return table;
}

// Absent long names and values become empty strings, which OptionDescription uses where kOptions
// has null.
std::vector<OptionDescription> OptionTable() {
  std::vector<OptionDescription> table;
  for (const Option& option : kOptions) {
    table.push_back({option.short_name, option.long_name != nullptr ? option.long_name : "",
                     option.value != nullptr ? option.value : "", option.every_command,
                     option.heading, option.help});
  }
  return table;
}

std::string SpihostDescription() {
  return "Uses an input plug-in of an image viewer (by default the one beside spihost) as a viewer "
         "does: to describe it, to ask which files it serves, and to convert pictures with it. The "
         "plug-in runs in worker processes, never in spihost itself.";
}

std::string ConvertEpilogue() {
  return kConvertEpilogue;
}

// Only a known command goes into the hint, so an unknown command's error points to the general
// help.
std::string HelpHint(const std::string& command) {
  return "Try 'spihost " + (CommandNamed(command) != nullptr ? command + " " : "") + "--help'.";
}

}  // namespace spihost
