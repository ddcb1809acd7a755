// spihost's manual page and its bash and zsh completions, made from the option table that the
// parser and --help read, so that none of them can say other than the program does.
#pragma once

#include <string>

namespace spihost {

// spihost(1), in man's roff.
std::string ManualPage(const std::string& version);

// A bash completion script: `complete -F _spihost spihost`.
std::string BashCompletion();

// A zsh completion function: the file _spihost in a folder on fpath.
std::string ZshCompletion();

}  // namespace spihost
