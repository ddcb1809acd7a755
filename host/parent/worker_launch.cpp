#include "host/parent/worker_launch.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "host/file_names.h"
#include "host/shared/input_files.h"
#include "loader/module_kind.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace spihost {
namespace {

namespace fs = std::filesystem;
using module_kind::ModuleKind;
using module_kind::Processor;
using module_kind::System;

// The Windows builds of spihost, one a width, named as the spihost download names them.
constexpr char kWindows64[] = "spihost.exe";
constexpr char kWindows32[] = "spihost32.exe";

bool IsWindowsX86(const ModuleKind& kind) {
  return kind.system == System::kWindows &&
         (kind.processor == Processor::kX86 || kind.processor == Processor::kX86_64);
}

WorkerLaunch Unavailable(const std::string& problem) {
  WorkerLaunch launch;
  launch.problem = problem;
  return launch;
}

#if defined(_WIN32)

// Whether this Windows runs 64-bit programs, whatever this program's own width.
bool Is64BitWindows() {
#if defined(_WIN64)
  return true;
#else
  BOOL wow64 = FALSE;
  return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
#endif
}

// The twin of the other width, beside this program.
WorkerLaunch OtherWidth(const std::string& program, const ModuleKind& kind) {
  const bool wide = kind.processor == Processor::kX86_64;
  if (wide && !Is64BitWindows()) {
    return Unavailable(module_kind::Describe(kind) +
                       ": this Windows is 32-bit, and runs no 64-bit worker for it");
  }
  const fs::path twin = PathOf(program).parent_path() / (wide ? kWindows64 : kWindows32);
  std::error_code error;
  if (!fs::is_regular_file(twin, error)) {
    return Unavailable(module_kind::Describe(kind) + " needs " + ShownName(twin.filename()) +
                       ", the " + (wide ? "64" : "32") +
                       "-bit spihost, beside this one, as the spihost download has it");
  }
  WorkerLaunch launch;
  launch.program = {ShownName(twin)};
  return launch;
}

#else

// The folders of a ':'-separated list, as PATH holds them; empty entries are passed over.
std::vector<fs::path> FoldersOf(const std::string& list) {
  std::vector<fs::path> folders;
  for (size_t start = 0; start <= list.size();) {
    const size_t end = std::min(list.find(':', start), list.size());
    if (end > start) {
      folders.push_back(list.substr(start, end - start));
    }
    start = end + 1;
  }
  return folders;
}

bool IsExecutable(const fs::path& path) {
  return access(path.c_str(), X_OK) == 0 && !fs::is_directory(path);
}

// The first executable of this name on PATH.
std::optional<fs::path> OnPath(const char* name) {
  const char* path = std::getenv("PATH");
  for (const fs::path& folder : FoldersOf(path != nullptr ? path : "")) {
    if (IsExecutable(folder / name)) {
      return folder / name;
    }
  }
  return std::nullopt;
}

// Wine's loader for a worker of this width: --wine or WINELOADER, then for 64 bits wine64 on
// PATH or Debian's /usr/lib/wine/wine64, for 32 bits wine on PATH or /usr/lib/wine/wine. The
// loader of the other width would hold a start.exe that passes no signal on.
std::optional<fs::path> WineLoader(bool wide, const LaunchChoices& choices) {
  const char* loader = std::getenv("WINELOADER");
  if (!choices.wine.empty() || (loader != nullptr && *loader != 0)) {
    return fs::path(!choices.wine.empty() ? choices.wine : loader);
  }
  if (std::optional<fs::path> found = OnPath(wide ? "wine64" : "wine")) {
    return found;
  }
  const fs::path debian = wide ? "/usr/lib/wine/wine64" : "/usr/lib/wine/wine";
  return IsExecutable(debian) ? std::optional<fs::path>(debian) : std::nullopt;
}

// Whether the locale Wine would get spells names in UTF-8: LC_ALL, else LC_CTYPE, else LANG.
bool Utf8Locale() {
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != 0) {
      std::string locale = value;
      for (char& c : locale) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      }
      return locale.find("utf-8") != std::string::npos || locale.find("utf8") != std::string::npos;
    }
  }
  return false;
}

// Whether a folder is this user's alone: owned by the user and writable by nobody else, in a
// folder where nobody else can put another in its place (one nobody else can write to, or a
// sticky one such as /tmp).
bool OwnedAlone(const fs::path& folder) {
  struct stat own {
  }, holder{};
  if (lstat(folder.c_str(), &own) != 0 || stat(folder.parent_path().c_str(), &holder) != 0) {
    return false;
  }
  const bool others_write = (own.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  const bool holder_safe = (holder.st_mode & (S_IWGRP | S_IWOTH)) == 0 ||
                           (holder.st_mode & S_ISVTX) != 0 || holder.st_uid == geteuid();
  return S_ISDIR(own.st_mode) && own.st_uid == geteuid() && !others_write && holder_safe;
}

// The Wine prefix a worker runs in: WINEPREFIX, else the nearest folder above the module that
// holds one (dosdevices) where that folder is the user's alone, else Wine's own default; and
// whether it came from the module's folder. A prefix in a folder others can write to would let
// them choose the code Wine runs as this user.
fs::path WinePrefix(const fs::path& module, bool& from_module) {
  from_module = false;
  if (const char* prefix = std::getenv("WINEPREFIX"); prefix != nullptr && *prefix != 0) {
    return prefix;
  }
  std::error_code error;
  for (fs::path folder = fs::absolute(module, error).parent_path(); !folder.empty();
       folder = folder.parent_path()) {
    if (fs::is_directory(folder / "dosdevices", error) && OwnedAlone(folder)) {
      from_module = true;
      return folder;
    }
    if (folder == folder.root_path()) {
      break;
    }
  }
  const char* home = std::getenv("HOME");
  return fs::path(home != nullptr ? home : "") / ".wine";
}

// "win32" or "win64", as the prefix's system.reg says near its top; empty where it says neither.
std::string PrefixWidth(const fs::path& prefix) {
  std::ifstream registry(prefix / "system.reg");
  std::string line;
  for (int number = 0; number < 10 && std::getline(registry, line); ++number) {
    if (line.rfind("#arch=", 0) == 0) {
      return line.substr(6);
    }
  }
  return "";
}

// A Windows spihost of the module's width under Wine.
WorkerLaunch UnderWine(const std::string& program, const std::string& module_path,
                       const ModuleKind& kind, const LaunchChoices& choices) {
  const bool wide = kind.processor == Processor::kX86_64;
  const std::string described = module_kind::Describe(kind);
  const char* name = wide ? kWindows64 : kWindows32;
  std::vector<fs::path> folders;
  if (!choices.windows_workers.empty()) {
    folders.push_back(PathOf(choices.windows_workers));
  }
  folders.push_back(PathOf(program).parent_path());
  // The folders holding Windows builds of spihost that this build was told of.
  for (const fs::path& folder : FoldersOf(SPIHOST_WINDOWS_WORKERS)) {
    folders.push_back(folder);
  }
  std::optional<fs::path> worker;
  std::error_code error;
  for (const fs::path& folder : folders) {
    if (fs::is_regular_file(folder / name, error)) {
      worker = fs::absolute(folder / name, error);
      break;
    }
  }
  if (!worker) {
    return Unavailable(described + " needs " + name + ", the " + (wide ? "64" : "32") +
                       "-bit Windows spihost (cmake --preset " + (wide ? "win64" : "win32") +
                       ", or the spihost download for Windows): give its folder with "
                       "--windows-workers DIR");
  }
  const std::optional<fs::path> loader = WineLoader(wide, choices);
  if (!loader) {
    return Unavailable(described + (wide ? " needs Wine: apt-get install wine64"
                                         : " needs 32-bit Wine: dpkg --add-architecture i386, "
                                           "then apt-get install wine32:i386"));
  }
  WorkerLaunch launch;
  launch.program = {loader->string(), worker->string()};
  if (std::getenv("WINEDEBUG") == nullptr) {
    launch.environment.push_back("WINEDEBUG=-all");
  }
  // Wine's menu builder would write menus and MIME entries into the user's home folder: no file
  // of a conversion's but its outputs.
  if (std::getenv("WINEDLLOVERRIDES") == nullptr) {
    launch.environment.push_back("WINEDLLOVERRIDES=winemenubuilder.exe=d");
  }
  if (!Utf8Locale()) {
    launch.environment.push_back("LC_ALL=C.UTF-8");  // Wine spells names in the locale's charset
  }
  bool from_module = false;
  const fs::path prefix = WinePrefix(PathOf(module_path), from_module);
  if (from_module) {
    launch.environment.push_back("WINEPREFIX=" + prefix.string());
  }
  if (!fs::exists(prefix / "system.reg", error)) {
    launch.note = "Wine makes a prefix in " + prefix.string() + " first, which takes about 16 s";
  } else if (wide && PrefixWidth(prefix) == "win32") {
    return Unavailable(described + " needs a 64-bit Wine prefix, and " + prefix.string() +
                       " is 32-bit: name another with WINEPREFIX");
  }
  launch.unix_names = true;
  return launch;
}

#endif

}  // namespace

WorkerLaunch ChooseWorkerLaunch(const std::string& program, const std::string& module_path,
                                [[maybe_unused]] const LaunchChoices& choices) {
  std::vector<uint8_t> head;
  std::string problem;
  if (!ReadStart(module_path, module_kind::kHeaderBytes, head, problem)) {
    return Unavailable(module_path + ": " + problem);
  }
  const std::optional<ModuleKind> kind = module_kind::KindOf(head.data(), head.size(), problem);
  if (!kind) {
    return Unavailable(module_path + ": " + problem);
  }
  if (*kind == module_kind::ThisBuild()) {
    WorkerLaunch launch;
    launch.program = {program};
    return launch;
  }
  if (IsWindowsX86(*kind)) {
#if defined(_WIN32)
    WorkerLaunch launch = OtherWidth(program, *kind);
#else
    WorkerLaunch launch = UnderWine(program, module_path, *kind, choices);
#endif
    if (!launch.problem.empty()) {
      launch.problem = module_path + ": " + launch.problem;
    }
    return launch;
  }
  return Unavailable(module_path + ": " + module_kind::Describe(*kind) +
                     ": no worker for it on this machine");
}

}  // namespace spihost
