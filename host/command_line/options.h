// spihost's command line, parsed once into a plain description of what to do, as getopt_long
// parses: options before or after the command, "-j 4", "-j4", "--jobs 4", "--jobs=4", a long
// option's unambiguous beginning, short switches bundled ("-qv"), and "--" to end the options.
// Each option is listed once, with its help and default; the parser and the help both read that
// table.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "host/command_line/commands.h"

namespace spihost {

struct CommandLine {
  enum class Action {
    kRun,         // run the command with its operands and options
    kHelp,        // print HelpText(command) on stdout
    kVersion,     // print spihost's version on stdout
    kWorker,      // serve as a worker process of spihost's own (not for people)
    kUsageError,  // print error and HelpHint(command) on stderr; exit status 2
  };
  Action action = Action::kRun;
  std::string command;                  // "info", "probe" or "convert"; empty where none was given
  std::string module_path;              // --module; empty for the module beside spihost
  LaunchChoices launch;                 // --windows-workers, --wine
  std::chrono::seconds time_limit{60};  // --timeout
  std::vector<std::string> operands;    // probe's files
  ConvertOptions convert;               // convert's options, its inputs among them
  std::vector<std::string> worker_arguments;  // what follows "worker"
  std::string error;                          // for kUsageError, without "spihost: "
};

CommandLine ParseCommandLine(const std::vector<std::string>& arguments);

// The help of a command, or of spihost as a whole for an empty command: no line longer than 80
// columns.
std::string HelpText(const std::string& command);

// "Try 'spihost convert --help'." for a command, "Try 'spihost --help'." without one.
std::string HelpHint(const std::string& command);

// The table the parser and the help read, as the other documents made of it (the manual page,
// the shell completions) read it.
struct CommandDescription {
  std::string name;
  std::string operands;  // "IN... (-o OUT | -d DIR)"; empty for none
  std::string summary;
  std::string description;
};
struct OptionDescription {
  char short_name;        // 0: none
  std::string long_name;  // empty: none
  std::string value;      // the value it takes ("DIR", "FILE", "N"); empty for a switch
  bool every_command;     // false: convert's alone
  std::string heading;
  std::string help;
};
std::vector<CommandDescription> CommandTable();
std::vector<OptionDescription> OptionTable();
// What spihost does, as its help starts; and what convert's help ends with (its exit statuses).
std::string SpihostDescription();
std::string ConvertEpilogue();

}  // namespace spihost
