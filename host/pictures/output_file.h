// Writing an output file where someone else may write too: the output folder may be shared,
// and whatever another user plants there (a link at a guessable name, a link in place of a
// folder) makes spihost write no file but its own.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace spihost {

// Writes bytes to folder/name (UTF-8). The folder is one the user named: it is made if missing
// and followed as named. The folders in name below it are made as needed and never followed
// through a link. The bytes go first to a new file, created exclusively (never through a link,
// never over an existing file) under a short unpredictable name beside the output, which is then
// renamed over the output: the output is replaced by a complete file or not at all, and its own
// name may be as long as the system allows. announce is given the temporary file's name before
// the file is made, so that whoever started this process can remove it from beside the output
// should the process end midway. False, with problem set to a message that names the path concerned
// and the system's reason, on failure.
bool WriteOutputFile(const std::string& folder, const std::string& shown_folder,
                     const std::string& name, const std::vector<uint8_t>& bytes,
                     const std::function<void(const std::string&)>& announce, std::string& problem);

// Makes the folder the user named for the outputs if it is missing ("" is the current folder),
// and checks that a file can be made in it, by making one and removing it: a folder that cannot
// be written is said once, before any picture is converted. folds_case tells whether the folder
// takes two names that differ in case as one (always on Windows; on POSIX a vfat, exFAT or CIFS
// folder, or a case-folding one). False, with problem set ("out: cannot be written: Permission
// denied"), when it cannot.
bool CheckOutputFolder(const std::string& folder, bool& folds_case, std::string& problem);

// The name a temporary file of WriteOutputFile takes: ".spihost-" and 16 random hexadecimal
// digits, whatever the output's name.
std::string TemporaryName();

// Whether a name is one TemporaryName gives: a plain name, never a path to anything else.
bool IsTemporaryName(const std::string& name);

}  // namespace spihost
