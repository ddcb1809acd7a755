// spihost: a command-line host for input plug-in modules. It uses a module only through its
// entry points, as an image viewer does: to describe the module, to ask whether it serves files,
// and to convert pictures to BMP or PNG. The module is loaded in worker processes, never in
// spihost itself. File names are kept in UTF-8; on Windows they reach the module through its
// Unicode entry points where it has them, so that any name opens, and through the ANSI ones
// otherwise.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "host/command_line/commands.h"
#include "host/command_line/options.h"
#include "host/file_names.h"
#include "host/parent/printable.h"
#include "host/parent/reporter.h"
#include "host/shared/worker_protocol.h"
#include "host/worker/worker.h"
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

// Prints text on stdout; the exit status: 1 where it could not be written.
int PrintOut(const std::string& text) {
  if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
    if (errno == EPIPE) {
      EndForClosedOutput();
    }
    std::perror("spihost: write error");
    return 1;
  }
  return 0;
}

int Run(const std::vector<std::string>& arguments) {
  const CommandLine line = ParseCommandLine(arguments);
  const ModuleInUse module = {ShownName(ProgramPath()),
                              line.module_path.empty()
                                  ? ShownName(ProgramPath().parent_path() / DEFAULT_MODULE_NAME)
                                  : line.module_path,
                              line.launch, line.time_limit};
  switch (line.action) {
    case CommandLine::Action::kUsageError:
      std::fprintf(stderr, "spihost: %s\n%s\n", Printable(line.error).c_str(),
                   HelpHint(line.command).c_str());
      return 2;
    case CommandLine::Action::kHelp:
      return PrintOut(HelpText(line.command));
    case CommandLine::Action::kVersion:
      return PrintOut(worker_protocol::ThisSpihost() + "\n");
    case CommandLine::Action::kWorker:
      return RunWorker(module.module_path, line.worker_arguments);
    case CommandLine::Action::kRun:
      break;
  }
  if (line.command == "info") {
    return DescribeCommand(module);
  }
  if (line.command == "probe") {
    return ProbeCommand(module, line.operands);
  }
  return ConvertCommand(module, line.convert);
}

// Descriptors 0 to 2 taken before anything else is: a process started with one of them closed
// (by cron, a service manager, `>&-`) would otherwise find its first pipe there, and hand a
// worker that pipe as its standard input or output. /dev/null is opened for reading only, so
// that what spihost writes to a closed stdout still fails, as it would have.
void KeepStandardDescriptorsTaken() {
#if !defined(_WIN32)
  for (int descriptor = 0; descriptor <= 2; ++descriptor) {
    if (fcntl(descriptor, F_GETFD) < 0 && errno == EBADF) {
      open("/dev/null", O_RDONLY);  // takes the lowest free descriptor: this one
    }
  }
  // A worker that has died, or a reader of stdout that has gone, is found by a failed write.
  std::signal(SIGPIPE, SIG_IGN);
#endif
}

}  // namespace
}  // namespace spihost

#if defined(_WIN32)
// Windows gives the arguments in UTF-16, whatever the ANSI code page can spell; the console is
// told that spihost writes UTF-8.
int wmain(int argc, wchar_t** argv) {
  spihost::KeepStandardDescriptorsTaken();
  SetConsoleOutputCP(CP_UTF8);
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) {
    arguments.push_back(utf16::ToUtf8(argv[i]));
  }
  return spihost::Run(arguments);
}
#else
int main(int argc, char** argv) {
  spihost::KeepStandardDescriptorsTaken();
  return spihost::Run(std::vector<std::string>(argv + 1, argv + argc));
}
#endif
