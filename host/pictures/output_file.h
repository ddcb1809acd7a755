// Writing an output file where someone else may write too: the output folder may be shared,
// and whatever another user plants there (a link at a guessable name, a link in place of a
// folder) makes spihost write no file but its own.
#pragma once

#include <cstdint>
#include <filesystem>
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

// What -o OUT writes to: a file, replaced by a complete one; a stream, written through (standard
// output for "-", and an existing FIFO or character device, or a link to one, as /dev/stdout and
// /dev/null are); or nothing, where something else that is not a regular file is at OUT.
enum class OutputTarget { kFile, kStream, kRefused };
OutputTarget TargetOf(const std::string& output, std::string& problem);

// A stream a picture is written through, opened by spihost itself.
class OutputStream {
 public:
  // Opens OUT for writing ("-": standard output); problem() says why where it cannot be opened.
  explicit OutputStream(const std::string& output);
  ~OutputStream();
  OutputStream(const OutputStream&) = delete;
  OutputStream& operator=(const OutputStream&) = delete;

  const std::string& problem() const { return problem_; }

  // Writes bytes whole; the system's reason where they could not be, or empty.
  std::string Write(const std::string& bytes);

 private:
  int descriptor_ = -1;
  bool owned_ = false;
  std::string problem_;
};

// Why an existing output of this type is not replaced: "is a link, which spihost does not
// replace", and the like for a folder, a FIFO, a device or a socket.
std::string NotReplaced(std::filesystem::file_type type);

// Removes the temporary files of spihost's own scheme that earlier runs left in a folder (a run
// killed outright where the file system could not make a file without a name): only those no
// live run is writing, and none made in the last minute.
void RemoveLeftovers(const std::string& folder);

// The name a temporary file of WriteOutputFile takes: ".spihost-" and 16 random hexadecimal
// digits, whatever the output's name.
std::string TemporaryName();

// Whether a name is one TemporaryName gives: a plain name, never a path to anything else.
bool IsTemporaryName(const std::string& name);

}  // namespace spihost
