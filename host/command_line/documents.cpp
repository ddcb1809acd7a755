/*
 * Builds spihost's roff manual page and its bash and zsh completion scripts as plain strings from
 * OptionTable and CommandTable. KindOf sorts each option by its value word into what completion
 * should offer, and Names gives the spellings a user types; these feed roff's bold names, bash's
 * case patterns and zsh's _arguments specs alike. Roff escapes text for the page, while
 * ZshDescription escapes help for single-quoted zsh strings. Options are split into those every
 * command takes and those only convert takes, both on the page and in the zsh arrays.
 */
#include "host/command_line/documents.h"

#include <vector>

#include "host/command_line/options.h"

namespace spihost {
namespace {

// What an option's value names, by its word in the table: a file, a folder, one of a few words,
// or something to type (a number).
enum class ValueKind { kNone, kFile, kFolder, kFormat, kTyped };

// An empty value word marks a flag that takes no argument; any word other than the four listed
// falls to kTyped, which both completions answer by offering nothing.
ValueKind KindOf(const OptionDescription& option) {
  if (option.value.empty()) {
    return ValueKind::kNone;
  }
  // PATH, FILE and OUT all complete as files, so a new file-like word in the table needs a case
  // here or it completes as typed.
  if (option.value == "PATH" || option.value == "FILE" || option.value == "OUT") {
    return ValueKind::kFile;
  }
  if (option.value == "DIR") {
    return ValueKind::kFolder;
  }
  return option.value == "FMT" ? ValueKind::kFormat : ValueKind::kTyped;
}

// The words a format takes, as --format reads them.
const char kFormats[] = "png bmp";

// The names of an option as typed: "-o", "--output".
std::vector<std::string> Names(const OptionDescription& option) {
  // A short_name of 0 means the option has none. The short spelling comes first, and the zsh
  // exclusion list and bash patterns keep that order: short 'o' with long "output" gives {"-o",
  // "--output"}.
  std::vector<std::string> names;
  if (option.short_name != 0) {
    names.push_back(std::string("-") + option.short_name);
  }
  if (!option.long_name.empty()) {
    names.push_back("--" + option.long_name);
  }
  return names;
}

// The separator goes only between words: {"-o", "--output"} joined with "|" gives "-o|--output",
// and an empty list gives an empty string.
std::string Joined(const std::vector<std::string>& words, const std::string& between) {
  std::string joined;
  for (const std::string& word : words) {
    joined += (joined.empty() ? "" : between) + word;
  }
  return joined;
}

// Text for roff: a backslash as \e, a hyphen as \- where it is typed (options), a line that
// would start a request kept as text.
std::string Roff(const std::string& text, bool typed = false) {
  // Each character is replaced once, so the escapes added here are never escaped again: typed
  // "--json" becomes "\-\-json", while help text keeps its hyphens as roff's own.
  std::string escaped;
  for (char c : text) {
    escaped += c == '\\' ? "\\e" : typed && c == '-' ? "\\-" : std::string(1, c);
  }
  // A line starting with '.' or '\'' would be read by roff as a request, so the zero-width \& is
  // put in front to keep it as text.
  return !escaped.empty() && (escaped[0] == '.' || escaped[0] == '\'') ? "\\&" + escaped : escaped;
}

// "\fB\-o\fR, \fB\-\-output\fR \fIOUT\fR"
std::string RoffNames(const OptionDescription& option) {
  // Each name is escaped as typed, so its hyphens print as \- minus signs rather than hyphens.
  std::vector<std::string> names;
  for (const std::string& name : Names(option)) {
    names.push_back("\\fB" + Roff(name, true) + "\\fR");
  }
  return Joined(names, ", ") + (option.value.empty() ? "" : " \\fI" + option.value + "\\fR");
}

// The options of every command, or convert's own, under their headings.
void AppendRoffOptions(bool every_command, std::string& page) {
  // The headings are gathered in the order the table first uses them, each once, and only from
  // options on the asked side.
  std::vector<std::string> headings;
  for (const OptionDescription& option : OptionTable()) {
    bool listed = false;
    for (const std::string& heading : headings) {
      listed = listed || heading == option.heading;
    }
    if (option.every_command == every_command && !listed) {
      headings.push_back(option.heading);
    }
  }
  for (const std::string& heading : headings) {
    // Convert's own headings get " (convert)" so that they read apart from the every-command ones
    // of the same name.
    page += ".SS \"" + heading + (every_command ? "" : " (convert)") + "\"\n";
    for (const OptionDescription& option : OptionTable()) {
      if (option.every_command == every_command && option.heading == heading) {
        page += ".TP\n" + RoffNames(option) + "\n" + Roff(option.help) + "\n";
      }
    }
  }
}

// The options a command takes, as completion offers them.
std::vector<OptionDescription> OptionsOf(const std::string& command) {
  // No command yet (""), info and probe get only the every-command options; convert gets the whole
  // table.
  std::vector<OptionDescription> options;
  for (const OptionDescription& option : OptionTable()) {
    if (option.every_command || command == "convert") {
      options.push_back(option);
    }
  }
  return options;
}

// An option's help as a zsh description: up to its default, with ']' and '\' escaped and
// quotes made safe inside the single quotes that hold it.
std::string ZshDescription(const std::string& help) {
  // find gives npos when there is no default, and substr then keeps all of it: "Threads (default
  // 4)" becomes "Threads".
  const std::string shown = help.substr(0, help.find(" (default"));
  std::string escaped;
  for (char c : shown) {
    // ']' would end the bracketed description for _arguments, and a quote cannot be escaped inside
    // single quotes, so it closes them, adds \' and opens them again.
    escaped += c == ']' ? "\\]" : c == '\\' ? "\\\\" : c == '\'' ? "'\\''" : std::string(1, c);
  }
  return escaped;
}

// One option as zsh's _arguments takes it: '(-o --output)'{-o+,--output=}'[help]:OUT:_files'.
std::string ZshOption(const OptionDescription& option) {
  const std::vector<std::string> names = Names(option);
  std::vector<std::string> spelt;
  for (const std::string& name : names) {
    // A name longer than two characters is a long one: "--output=" takes its value after '=' or as
    // the next word, and "-o+" directly after it or as the next word.
    const bool long_name = name.size() > 2;
    spelt.push_back(option.value.empty() ? name : name + (long_name ? "=" : "+"));
  }
  std::string action;
  switch (KindOf(option)) {
    case ValueKind::kNone:
      break;
    case ValueKind::kFile:
      action = ":" + option.value + ":_files";
      break;
    case ValueKind::kFolder:
      action = ":" + option.value + ":_files -/";
      break;
    case ValueKind::kFormat:
      action = ":" + option.value + ":(" + kFormats + ")";
      break;
    case ValueKind::kTyped:
      action = ":" + option.value + ": ";
      break;
  }
  // A single spelling is written bare; two use brace expansion, so zsh gets one spec per name that
  // shares the exclusion list and the description.
  const std::string names_spelt = spelt.size() == 1 ? spelt[0] : "{" + Joined(spelt, ",") + "}";
  return "'(" + Joined(names, " ") + ")'" + names_spelt + "'[" + ZshDescription(option.help) + "]" +
         action + "'";
}

}  // namespace

std::string ManualPage(const std::string& version) {
  // The synopsis gives one line per command, with its operands escaped as typed; the sections then
  // follow in man's usual order.
  std::string page = ".TH SPIHOST 1 \"\" \"spihost " + version + "\" \"User Commands\"\n";
  page +=
      ".SH NAME\nspihost \\- use an image viewer's input plug-in: describe it, probe files, "
      "convert pictures\n.SH SYNOPSIS\n";
  for (const CommandDescription& command : CommandTable()) {
    page += ".B spihost\n[\\fIOPTIONS\\fR] \\fB" + command.name + "\\fR" +
            (command.operands.empty() ? "" : " " + Roff(command.operands, true)) + "\n.br\n";
  }
  page += ".SH DESCRIPTION\n" + Roff(SpihostDescription()) + "\n.SH COMMANDS\n";
  for (const CommandDescription& command : CommandTable()) {
    page += ".TP\n\\fB" + command.name + "\\fR" +
            (command.operands.empty() ? "" : " " + Roff(command.operands, true)) + "\n" +
            Roff(command.description) + "\n";
  }
  page += ".SH OPTIONS\n";
  AppendRoffOptions(true, page);
  AppendRoffOptions(false, page);
  page += ".SH EXIT STATUS\n" + Roff(ConvertEpilogue()) + "\n";
  page +=
      ".SH EXAMPLES\n"
      ".nf\n"
      "spihost info\n"
      "spihost probe photo.pac\n"
      "spihost convert photo.pac \\-o photo.png\n"
      "spihost convert pictures \\-d png \\-\\-json > results.jsonl\n"
      "find . \\-name \\(aq*.pac\\(aq \\-print0 | spihost convert \\-\\-files\\-from \\- \\-0 "
      "\\-d png\n"
      ".fi\n";
  return page;
}

// At run time the script finds the command word among the words before the cursor, then completes
// an option's value if the previous word takes one; otherwise it offers that command's options for
// a word starting with '-', the command names when none is typed yet, or files for any command but
// info.
std::string BashCompletion() {
  std::string script =
      "# bash completion for spihost, made from its option table\n"
      "_spihost() {\n"
      "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} command= word\n"
      "  for word in \"${COMP_WORDS[@]:1:COMP_CWORD-1}\"; do\n"
      "    case $word in\n";
  std::vector<std::string> names;
  for (const CommandDescription& command : CommandTable()) {
    names.push_back(command.name);
  }
  // The command names joined by '|' form one case pattern, so the first of them found before the
  // cursor sets command and ends the loop.
  script += "      " + Joined(names, "|") + ") command=$word; break ;;\n    esac\n  done\n";
  // The value an option before the cursor takes.
  script += "  case $prev in\n";
  for (const OptionDescription& option : OptionTable()) {
    const std::string pattern = Joined(Names(option), "|");
    // Flags get no case, so completion goes on past them; kTyped returns with no reply, so nothing
    // is offered for a value that must be typed.
    switch (KindOf(option)) {
      case ValueKind::kNone:
        break;
      case ValueKind::kFile:
        script += "    " + pattern + ") COMPREPLY=($(compgen -f -- \"$cur\")); return ;;\n";
        break;
      case ValueKind::kFolder:
        script += "    " + pattern + ") COMPREPLY=($(compgen -d -- \"$cur\")); return ;;\n";
        break;
      case ValueKind::kFormat:
        script += "    " + pattern + ") COMPREPLY=($(compgen -W \"" + kFormats +
                  "\" -- \"$cur\")); return ;;\n";
        break;
      case ValueKind::kTyped:
        script += "    " + pattern + ") return ;;\n";
        break;
    }
  }
  script += "  esac\n  case $command in\n";
  // These cases are a fixed list, not CommandTable: '' is the state before any command word, and a
  // command missing here leaves options unset.
  for (const std::string& command : std::vector<std::string>{"", "info", "probe", "convert"}) {
    std::vector<std::string> offered;
    for (const OptionDescription& option : OptionsOf(command)) {
      for (const std::string& name : Names(option)) {
        offered.push_back(name);
      }
    }
    // An empty command is written as '' so that the case matches an empty $command.
    script += "    " + (command.empty() ? std::string("''") : command) + ") local options=\"" +
              Joined(offered, " ") + "\" ;;\n";
  }
  script +=
      "  esac\n"
      "  if [[ $cur == -* ]]; then\n"
      "    COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n"
      "  elif [[ -z $command ]]; then\n"
      "    COMPREPLY=($(compgen -W \"" +
      Joined(names, " ") +
      "\" -- \"$cur\"))\n"
      "  elif [[ $command != info ]]; then\n"
      "    COMPREPLY=($(compgen -f -- \"$cur\"))\n"
      "  fi\n"
      "}\n"
      "complete -o filenames -F _spihost spihost\n";
  return script;
}

// Fills two arrays in table order, every_command and convert_options, and a commands array whose
// descriptions are the summaries. _arguments -C first completes the command word, then runs
// _arguments again with the specs of the command in $line[1].
std::string ZshCompletion() {
  std::string script =
      "#compdef spihost\n"
      "# zsh completion for spihost, made from its option table\n"
      "local -a every_command convert_options commands\n"
      "every_command=(\n";
  for (const OptionDescription& option : OptionTable()) {
    if (option.every_command) {
      script += "  " + ZshOption(option) + "\n";
    }
  }
  script += ")\nconvert_options=(\n";
  for (const OptionDescription& option : OptionTable()) {
    if (!option.every_command) {
      script += "  " + ZshOption(option) + "\n";
    }
  }
  script += ")\ncommands=(\n";
  for (const CommandDescription& command : CommandTable()) {
    // The summary goes through ZshDescription as well, which escapes it for the single quotes
    // around each entry and cuts it at any " (default".
    script += "  '" + command.name + ":" + ZshDescription(command.summary) + "'\n";
  }
  script +=
      ")\n"
      "local curcontext=$curcontext state line\n"
      "_arguments -C $every_command '1:command:->command' '*::argument:->argument'\n"
      "case $state in\n"
      "  command) _describe -t commands 'spihost command' commands ;;\n"
      "  argument)\n"
      "    case $line[1] in\n"
      "      info) _arguments $every_command ;;\n"
      "      probe) _arguments $every_command '*:file:_files' ;;\n"
      "      convert) _arguments $every_command $convert_options '*:input:_files' ;;\n"
      "    esac ;;\n"
      "esac\n";
  return script;
}

}  // namespace spihost
