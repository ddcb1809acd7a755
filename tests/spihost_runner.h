// Running spihost as a user runs it, for the tests that drive the program itself: with its output
// in a pipe or on a terminal, with the environment, descriptors and user chosen, and the pictures
// it writes decoded back.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace spihost_runner {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

Bytes ReadBytes(const fs::path& path);
std::string ReadText(const fs::path& path);
// Writes a file, making the folders it lies in.
void WriteBytes(const fs::path& path, const Bytes& bytes);

// What one run printed, and how it ended: its exit status, or 128 + the signal that ended it.
struct RunResult {
  int status;
  std::string out;
  std::string err;
};

// How spihost is run: with its output in a pipe and a file, as a script runs it; on a
// pseudo-terminal, as a person sees it (both streams then arrive as `out`); or in a pipe with
// Ctrl-C sent as soon as it has printed anything; or into a pipe whose reader has gone before
// spihost writes, as in "spihost info | head" once head has ended.
enum class How { kPiped, kOnTerminal, kInterruptedAfterFirstOutput, kReaderGone };

// What else a run is started with.
struct Launch {
  std::vector<std::string> environment;  // NAME=VALUE, beside the test's own environment
  std::vector<int> closed;               // descriptors closed before spihost starts
  bool bound_by_permissions = false;     // even run by root, spihost reads only what it may
  int open_files = 0;                    // the most descriptors it may have open; 0: as now
  std::string standard_input;            // fed to spihost's standard input through a pipe
  std::string stdout_file;               // where stdout goes instead of the pipe (/dev/full)
  std::function<void(pid_t)> meanwhile;  // called once spihost has started, with its process id
  fs::path folder;                       // the folder spihost starts in; the test's own if empty
};

RunResult RunSpihost(const std::vector<std::string>& arguments, How how, const Launch& launch,
                     const fs::path& stderr_file);

// The processes still running whose command line mentions text.
std::vector<std::string> ProcessesMentioning(const std::string& text);

// The lines of a text, those starting with prefix.
std::vector<std::string> Lines(const std::string& text, const std::string& prefix = "");

// spihost's own lines on stderr, without those that pass on what a worker printed (a sanitizer's
// report in a worker among them).
std::vector<std::string> SpihostLines(const std::string& text);

// RGB pixels, top row first, that a PAC file of width × height shows, as the oracle has them;
// what it lacks is black.
Bytes ExpectedRgb(const Bytes& pac, int32_t width, int32_t height);

// A PNG or BMP file's RGB pixels, top row first; its size must be width × height.
Bytes Decode(const fs::path& path, int32_t width, int32_t height);

// Each test in a folder of its own, removed afterwards.
class Spihost : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  fs::path Path(const std::string& name) const { return directory_ / name; }

  // Runs spihost with these arguments, no shell in between, and collects what it printed. Every
  // run is also checked to have changed nothing in the test's folder but its planned outputs
  // (below -d DIR, PNG and BMP files and the folders holding them; -o FILE), and to have left no
  // temporary file.
  RunResult Spi(const std::vector<std::string>& arguments, How how = How::kPiped,
                const Launch& launch = {}) const;

  // Files in the directory other than those the test made itself.
  std::vector<std::string> Leftovers(const std::vector<std::string>& expected) const;

  fs::path directory_;
};

// Other people's plug-ins, played by the test plug-ins.
class SpihostWithOtherPlugIns : public Spihost {
 protected:
  // A file the test plug-in serves, answering as these lines say.
  std::string TestPicture(const std::string& name, const std::string& answers) const {
    WriteBytes(Path(name), Text("lumivar test picture\n" + answers));
    return Path(name).string();
  }
  static Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }
};

}  // namespace spihost_runner
