#include "tests/spihost_runner.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <pty.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <sstream>

#include "testing/files.h"
#include "testing/oracle.h"

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_BMP
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb_image.h>
#pragma GCC diagnostic pop

extern char** environ;

namespace spihost_runner {
namespace {

std::vector<char*> Pointers(const std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (const std::string& text : strings) {
    pointers.push_back(const_cast<char*>(text.c_str()));
  }
  pointers.push_back(nullptr);
  return pointers;
}

// Reads a descriptor to its end; a terminal whose other side has closed ends with an error.
std::string ReadAll(int descriptor, const std::function<void()>& after_first_output) {
  std::string read_so_far;
  char buffer[4096];
  for (ssize_t got; (got = read(descriptor, buffer, sizeof buffer)) > 0;) {
    if (read_so_far.empty() && after_first_output) {
      after_first_output();
    }
    read_so_far.append(buffer, static_cast<size_t>(got));
  }
  return read_so_far;
}

// In the child, after its output is in place: what the launch asks for, then spihost.
[[noreturn]] void Start(const Launch& launch, char* const* argv, char* const* envp) {
  closefrom(3);  // spihost starts with no descriptor of the test's but its standard ones
  for (int descriptor : launch.closed) {
    close(descriptor);
  }
  if (!launch.folder.empty() && chdir(launch.folder.c_str()) != 0) {
    _exit(125);
  }
  const rlimit open_files = {static_cast<rlim_t>(launch.open_files),
                             static_cast<rlim_t>(launch.open_files)};
  if (launch.open_files > 0 && setrlimit(RLIMIT_NOFILE, &open_files) != 0) {
    _exit(124);
  }
  // Root reads any folder whatever its permissions; without these two capabilities, which the
  // bounding set keeps from the program it starts, it reads as their owner.
  if (launch.bound_by_permissions && getuid() == 0 &&
      (prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE) != 0 ||
       prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH) != 0)) {
    _exit(126);
  }
  execve(SPIHOST_PATH, argv, envp);
  _exit(127);
}

// What a file is, as far as a run could change it: its kind, size, time of change and inode.
struct FileState {
  mode_t mode;
  off_t size;
  timespec changed;
  ino_t inode;
  bool operator==(const FileState& other) const {
    // A folder's own times change with its entries; only its kind and identity are its own.
    return mode == other.mode && inode == other.inode &&
           (S_ISDIR(mode) || (size == other.size && changed.tv_sec == other.changed.tv_sec &&
                              changed.tv_nsec == other.changed.tv_nsec));
  }
};

// Every path below folder with its state, links not followed.
std::map<fs::path, FileState> Snapshot(const fs::path& folder) {
  std::map<fs::path, FileState> files;
  std::error_code error;
  for (fs::recursive_directory_iterator
           entry(folder, fs::directory_options::skip_permission_denied, error),
       end;
       !error && entry != end; entry.increment(error)) {
    struct stat status {};
    if (lstat(entry->path().c_str(), &status) == 0) {
      files[entry->path()] = {status.st_mode, status.st_size, status.st_ctim, status.st_ino};
    }
  }
  return files;
}

// The value of an option in arguments, by its short or its long name, given apart or joined
// ("-d DIR", "-dDIR", "--output-dir DIR", "--output-dir=DIR"), made absolute in the folder
// spihost ran in; empty where it is not given.
fs::path OptionValue(const std::vector<std::string>& arguments, const std::string& option,
                     const std::string& long_option, const fs::path& folder) {
  for (size_t i = 0; i < arguments.size() && arguments[i] != "--"; ++i) {
    const std::string& argument = arguments[i];
    const bool apart = argument == option || argument == long_option;
    const std::string value =
        apart && i + 1 < arguments.size() ? arguments[i + 1]
        : argument.size() > 2 && argument.rfind(option, 0) == 0 && argument[1] != '-'
            ? argument.substr(2)
        : argument.rfind(long_option + "=", 0) == 0 ? argument.substr(long_option.size() + 1)
                                                    : "";
    if (!value.empty()) {
      return (folder.empty() ? fs::absolute(value) : folder / value).lexically_normal();
    }
  }
  return {};
}

// Whether below is folder or lies below it.
bool Within(const fs::path& below, const fs::path& folder) {
  const auto [end, at] = std::mismatch(folder.begin(), folder.end(), below.begin(), below.end());
  return !folder.empty() &&
         (end == folder.end() || (std::next(end) == folder.end() && end->empty()));
}

// Whether a run of spihost with these arguments may have changed path, as it was (or was not)
// before and is now: a planned output or a folder leading to one, a temporary file of an earlier
// run removed from an output folder, or a file the test plug-in leaves to say what happened.
bool MayChange(const fs::path& path, const std::vector<std::string>& arguments,
               const fs::path& folder, bool is_folder, bool removed) {
  const std::string name = path.filename().string();
  const std::string extension = path.extension().string();
  if (extension == ".outlived" || extension == ".stopped") {
    return true;
  }
  const fs::path output_file = OptionValue(arguments, "-o", "--output", folder);
  const fs::path output_folder = OptionValue(arguments, "-d", "--output-dir", folder);
  if (!output_file.empty() && (path == output_file || (is_folder && Within(output_file, path)))) {
    return true;
  }
  if (output_folder.empty()) {
    return false;
  }
  if (is_folder) {
    return Within(path, output_folder) || Within(output_folder, path);
  }
  std::string lower = extension;
  std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
  return Within(path, output_folder) &&
         (lower == ".png" || lower == ".bmp" || (removed && name.rfind(".spihost-", 0) == 0));
}

}  // namespace

RunResult Spihost::Spi(const std::vector<std::string>& arguments, How how,
                       const Launch& launch) const {
  const std::map<fs::path, FileState> before = Snapshot(directory_);
  RunResult run = RunSpihost(arguments, how, launch, Path("stderr"));
  const std::map<fs::path, FileState> after = Snapshot(directory_);
  for (const auto& [path, state] : after) {
    const auto was = before.find(path);
    if (path.filename().string().rfind(".spihost-", 0) == 0 && was == before.end()) {
      ADD_FAILURE() << "spihost left a temporary file: " << path;
    } else if ((was == before.end() || !(was->second == state)) &&
               !MayChange(path, arguments, launch.folder, S_ISDIR(state.mode), false)) {
      ADD_FAILURE() << "spihost changed " << path << ", which is no planned output";
    }
  }
  for (const auto& [path, state] : before) {
    if (after.count(path) == 0 &&
        !MayChange(path, arguments, launch.folder, S_ISDIR(state.mode), true)) {
      ADD_FAILURE() << "spihost removed " << path << ", which is no planned output";
    }
  }
  return run;
}

Bytes ReadBytes(const fs::path& path) {
  return test_files::ReadFileBytes(path.string());
}

std::string ReadText(const fs::path& path) {
  const Bytes bytes = ReadBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

void WriteBytes(const fs::path& path, const Bytes& bytes) {
  fs::create_directories(path.parent_path());
  test_files::WriteFileBytes(path.string(), bytes);
}

RunResult RunSpihost(const std::vector<std::string>& arguments, How how, const Launch& launch,
                     const fs::path& stderr_file) {
  std::vector<std::string> words = {SPIHOST_PATH};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<std::string> environment(launch.environment);
  // A plug-in's crash ends its worker by the signal, as it would outside the sanitized builds:
  // their own fault handlers, in spihost, would end it with an exit status.
  for (const char* sanitizer : {"ASAN_OPTIONS", "TSAN_OPTIONS"}) {
    const char* options = std::getenv(sanitizer);
    environment.push_back(std::string(sanitizer) + "=" +
                          (options != nullptr ? std::string(options) + ":" : "") + "handle_segv=0");
  }
  for (char** variable = environ; *variable != nullptr; ++variable) {
    environment.push_back(*variable);
  }
  const std::vector<char*> argv = Pointers(words), envp = Pointers(environment);
  int output = -1;
  pid_t child = -1;
  if (how == How::kOnTerminal) {
    child = forkpty(&output, nullptr, nullptr, nullptr);
    if (child == 0) {
      Start(launch, argv.data(), envp.data());
    }
  } else {
    int channel[2], input[2];
    if (pipe(channel) != 0 || pipe(input) != 0) {
      return {-1, "", "no pipe"};
    }
    if (how == How::kReaderGone) {
      close(channel[0]);
      channel[0] = -1;
    }
    child = fork();
    if (child == 0) {
      setpgid(0, 0);  // a job of its own, as a shell starts it: Ctrl-C reaches it alone
      const int error_file = open(stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      dup2(launch.stdout_file.empty() ? channel[1]
                                      : open(launch.stdout_file.c_str(), O_WRONLY | O_TRUNC),
           1);
      dup2(error_file, 2);
      dup2(input[0], 0);
      for (int descriptor : {channel[0], channel[1], input[0], input[1], error_file}) {
        close(descriptor);
      }
      Start(launch, argv.data(), envp.data());
    }
    close(channel[1]);
    close(input[0]);
    // Small enough for the pipe's buffer: written whole before spihost reads a byte.
    if (write(input[1], launch.standard_input.data(), launch.standard_input.size()) < 0) {
      ADD_FAILURE() << "standard input not written";
    }
    close(input[1]);
    output = channel[0];
  }
  if (launch.meanwhile) {
    launch.meanwhile(child);
  }
  std::function<void()> interrupt;
  if (how == How::kInterruptedAfterFirstOutput) {
    interrupt = [child] { kill(child, SIGINT); };
  }
  RunResult run{-1, output >= 0 ? ReadAll(output, interrupt) : "", ""};
  if (output >= 0) {
    close(output);
  }
  int status = 0;
  waitpid(child, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (how != How::kOnTerminal) {
    run.err = ReadText(stderr_file);
    fs::remove(stderr_file);
  }
  return run;
}

std::vector<std::string> ProcessesMentioning(const std::string& text) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    std::string command_line = ReadText(entry.path() / "cmdline");
    std::replace(command_line.begin(), command_line.end(), '\0', ' ');
    if (command_line.find(text) != std::string::npos) {
      found.push_back(name + ": " + command_line);
    }
  }
  return found;
}

std::vector<std::string> Lines(const std::string& text, const std::string& prefix) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(prefix, 0) == 0) {
      lines.push_back(line);
    }
  }
  return lines;
}

std::vector<std::string> SpihostLines(const std::string& text) {
  std::vector<std::string> lines = Lines(text, "spihost: ");
  lines.erase(std::remove_if(lines.begin(), lines.end(),
                             [](const std::string& line) {
                               return line.rfind("spihost: a worker printed: ", 0) == 0;
                             }),
              lines.end());
  return lines;
}

Bytes ExpectedRgb(const Bytes& pac, int32_t width, int32_t height) {
  const std::optional<oracle::Dimensions> dimensions = oracle::DimensionsOf(pac.data(), pac.size());
  EXPECT_TRUE(dimensions && dimensions->width == width && dimensions->height == height)
      << "not a " << width << " x " << height << " picture";
  return oracle::ExpectedRgb(pac).value_or(Bytes());
}

Bytes Decode(const fs::path& path, int32_t width, int32_t height) {
  const Bytes file = ReadBytes(path);
  int decoded_width = 0, decoded_height = 0, channels = 0;
  stbi_uc* pixels = stbi_load_from_memory(file.data(), static_cast<int>(file.size()),
                                          &decoded_width, &decoded_height, &channels, 3);
  if (pixels == nullptr) {
    ADD_FAILURE() << path << ": " << stbi_failure_reason();
    return {};
  }
  EXPECT_EQ(decoded_width, width) << path;
  EXPECT_EQ(decoded_height, height) << path;
  Bytes rgb(pixels, pixels + static_cast<size_t>(decoded_width) * decoded_height * 3);
  stbi_image_free(pixels);
  return rgb;
}

void Spihost::SetUp() {
  directory_ =
      fs::temp_directory_path() / ("spihost-test-" + std::to_string(getpid()) + "-" +
                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
  fs::remove_all(directory_);
  fs::create_directories(directory_);
}

void Spihost::TearDown() {
  fs::remove_all(directory_);
}

std::vector<std::string> Spihost::Leftovers(const std::vector<std::string>& expected) const {
  std::vector<std::string> others;
  for (const auto& entry : fs::directory_iterator(directory_)) {
    const std::string name = entry.path().filename().string();
    if (std::find(expected.begin(), expected.end(), name) == expected.end()) {
      others.push_back(name);
    }
  }
  return others;
}

}  // namespace spihost_runner
