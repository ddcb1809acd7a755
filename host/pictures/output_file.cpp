#include "host/pictures/output_file.h"

#include <algorithm>
#include <filesystem>
#include <random>

#include "host/file_names.h"
#include "loader/system_reasons.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace spihost {
namespace {

namespace fs = std::filesystem;

constexpr char kTemporaryPrefix[] = ".spihost-";
constexpr char kHexadecimalDigits[] = "0123456789abcdef";

// How many temporary names are tried before giving up: another file already holds a name only
// when someone planted it, or by a chance of one in 2^64.
constexpr int kNameAttempts = 8;

// Makes the folder the user named, if it is missing; followed as named.
bool MakeNamedFolder(const fs::path& folder, std::string& problem) {
  std::error_code error;
  if (folder.empty() || fs::is_directory(folder, error)) {
    return true;
  }
  fs::create_directories(folder, error);
  if (error) {
    problem = ShownName(folder) + ": cannot be made: " + system_reasons::Of(error);
    return false;
  }
  return true;
}

#if defined(_WIN32)

// The folders of name below folder, made as needed; none may be a link (a reparse point).
bool MakeFoldersBelow(const fs::path& folder, const fs::path& relative, std::string& problem) {
  fs::path at = folder;
  for (const fs::path& part : relative) {
    at /= part;
    if (!CreateDirectoryW(at.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
      problem = ShownName(at) + ": cannot be made: " + system_reasons::Last();
      return false;
    }
    const DWORD attributes = GetFileAttributesW(at.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      problem = ShownName(at) + ": cannot be examined: " + system_reasons::Last();
      return false;
    }
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      problem = ShownName(at) + ": a link where a folder should be, which spihost does not follow";
      return false;
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      problem = ShownName(at) + ": not a folder";
      return false;
    }
  }
  return true;
}

bool WriteAll(HANDLE file, const std::vector<uint8_t>& bytes) {
  for (size_t at = 0; at < bytes.size();) {
    const auto step = static_cast<DWORD>(std::min<size_t>(bytes.size() - at, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file, bytes.data() + at, step, &written, nullptr) || written == 0) {
      return false;
    }
    at += written;
  }
  return true;
}

bool WriteAndRename(const fs::path& directory, const fs::path& target,
                    const std::vector<uint8_t>& bytes,
                    const std::function<void(const std::string&)>& announce, std::string& problem) {
  const std::string shown = ShownName(target);
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string name = TemporaryName();
    announce(name);
    const fs::path temporary = directory / name;
    // A link already there is opened as itself, and CREATE_NEW then fails: nothing is followed.
    const HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
        continue;
      }
      problem = shown + ": cannot be written: " + system_reasons::OfWindowsError(error);
      return false;
    }
    const bool written = WriteAll(file, bytes);
    const std::string reason = written ? "" : system_reasons::Last();
    if (!CloseHandle(file) || !written) {
      problem = shown + ": cannot be written: " + (written ? system_reasons::Last() : reason);
      DeleteFileW(temporary.c_str());
      return false;
    }
    if (!MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
      problem = shown + ": cannot be written: " + system_reasons::Last();
      DeleteFileW(temporary.c_str());
      return false;
    }
    return true;
  }
  problem = shown + ": cannot be written: every temporary name tried is taken";
  return false;
}

#else

// A folder's descriptor, closed when this goes.
class Folder {
 public:
  explicit Folder(int descriptor) : descriptor_(descriptor) {}
  ~Folder() {
    if (descriptor_ >= 0) {
      close(descriptor_);
    }
  }
  Folder(const Folder&) = delete;
  Folder& operator=(Folder&& other) noexcept {
    std::swap(descriptor_, other.descriptor_);
    return *this;
  }
  int get() const { return descriptor_; }

 private:
  int descriptor_;
};

// Opens the folders of relative below folder one at a time, making them as needed, never
// through a link; folder itself is followed as named.
bool OpenFoldersBelow(const fs::path& folder, const fs::path& relative, Folder& opened,
                      std::string& problem) {
  const fs::path named = folder.empty() ? fs::path(".") : folder;
  opened = Folder(open(named.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (opened.get() < 0) {
    problem = ShownName(named) + ": cannot be opened: " + system_reasons::Last();
    return false;
  }
  fs::path at = folder;
  for (const fs::path& part : relative) {
    at /= part;
    if (mkdirat(opened.get(), part.c_str(), 0777) != 0 && errno != EEXIST) {
      problem = ShownName(at) + ": cannot be made: " + system_reasons::Last();
      return false;
    }
    Folder next(
        openat(opened.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) {
      const std::string reason = system_reasons::Last();
      struct stat status {};
      const bool found = fstatat(opened.get(), part.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
      problem =
          ShownName(at) + (found && S_ISLNK(status.st_mode)
                               ? ": a link where a folder should be, which spihost does not follow"
                           : found && !S_ISDIR(status.st_mode) ? ": not a folder"
                                                               : ": cannot be opened: " + reason);
      return false;
    }
    opened = std::move(next);
  }
  return true;
}

bool WriteAll(int file, const std::vector<uint8_t>& bytes) {
  for (size_t at = 0; at < bytes.size();) {
    const ssize_t written =
        write(file, bytes.data() + at, std::min<size_t>(bytes.size() - at, 1u << 30));
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      return false;
    }
    at += static_cast<size_t>(written);
  }
  return true;
}

bool WriteAndRename(const Folder& directory, const std::string& leaf, const std::string& shown,
                    const std::vector<uint8_t>& bytes,
                    const std::function<void(const std::string&)>& announce, std::string& problem) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string temporary = TemporaryName();
    announce(temporary);
    const int file = openat(directory.get(), temporary.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (file < 0 && errno == EEXIST) {
      continue;
    }
    if (file < 0) {
      problem = shown + ": cannot be written: " + system_reasons::Last();
      return false;
    }
    const bool written = WriteAll(file, bytes);
    const int write_error = errno;
    if (close(file) != 0 || !written) {
      problem =
          shown + ": cannot be written: " + system_reasons::OfErrno(written ? errno : write_error);
      unlinkat(directory.get(), temporary.c_str(), 0);
      return false;
    }
    // A link at the output's name is replaced, not followed.
    if (renameat(directory.get(), temporary.c_str(), directory.get(), leaf.c_str()) != 0) {
      problem = shown + ": cannot be written: " + system_reasons::Last();
      unlinkat(directory.get(), temporary.c_str(), 0);
      return false;
    }
    return true;
  }
  problem = shown + ": cannot be written: every temporary name tried is taken";
  return false;
}

#endif

}  // namespace

std::string TemporaryName() {
  std::random_device random;  // the system's own source: names no one can foresee
  const uint64_t value = uint64_t{random()} << 32 | random();
  std::string name = kTemporaryPrefix;
  for (int shift = 60; shift >= 0; shift -= 4) {
    name += kHexadecimalDigits[(value >> shift) & 15];
  }
  return name;
}

bool IsTemporaryName(const std::string& name) {
  const size_t prefix = sizeof kTemporaryPrefix - 1;
  return name.size() == prefix + 16 && name.compare(0, prefix, kTemporaryPrefix) == 0 &&
         name.find_first_not_of(kHexadecimalDigits, prefix) == std::string::npos;
}

bool CheckOutputFolder(const std::string& folder, bool& folds_case, std::string& problem) {
  const fs::path named = folder.empty() ? fs::path(".") : PathOf(folder);
  if (!MakeNamedFolder(named, problem)) {
    return false;
  }
  const std::string trial_name = TemporaryName();
  const fs::path trial = named / trial_name;
#if defined(_WIN32)
  folds_case = true;
  const HANDLE file = CreateFileW(trial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  const bool made = file != INVALID_HANDLE_VALUE;
  const std::string reason = made ? "" : system_reasons::Last();
  if (made) {
    CloseHandle(file);
  }
#else
  const int file = open(trial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  const bool made = file >= 0;
  const std::string reason = made ? "" : system_reasons::Last();
  if (made) {
    // The trial's name is in small letters: found in capitals, the folder folds case.
    std::string capitals = trial_name;
    std::transform(capitals.begin(), capitals.end(), capitals.begin(), [](char c) {
      return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    });
    struct stat status {};
    folds_case = lstat((named / capitals).c_str(), &status) == 0;
    close(file);
    unlink(trial.c_str());
  }
#endif
  if (!made) {
    problem = ShownName(named) + ": cannot be written: " + reason;
  }
  return made;
}

bool WriteOutputFile(const std::string& folder, const std::string& shown_folder,
                     const std::string& name, const std::vector<uint8_t>& bytes,
                     const std::function<void(const std::string&)>& announce,
                     std::string& problem) {
  const fs::path named_folder = PathOf(folder);
  const fs::path relative = PathOf(name);
  const std::string shown = ShownName(named_folder / relative);
  const bool climbs = std::any_of(relative.begin(), relative.end(),
                                  [](const fs::path& part) { return part == ".." || part == "."; });
  bool written = false;
  if (relative.empty() || !relative.has_filename() || relative.has_root_path() || climbs) {
    problem = shown + ": not a file name";
  } else if (MakeNamedFolder(named_folder, problem)) {
#if defined(_WIN32)
    written = MakeFoldersBelow(named_folder, relative.parent_path(), problem) &&
              WriteAndRename(named_folder / relative.parent_path(), named_folder / relative, bytes,
                             announce, problem);
#else
    Folder directory(-1);
    written =
        OpenFoldersBelow(named_folder, relative.parent_path(), directory, problem) &&
        WriteAndRename(directory, relative.filename().native(), shown, bytes, announce, problem);
#endif
  }
  // Every message starts with a path below the folder: spelt as the user spells the folder.
  const std::string opened = ShownName(named_folder), as_named = ShownName(PathOf(shown_folder));
  if (!written && opened != as_named && problem.rfind(opened, 0) == 0) {
    problem = as_named + problem.substr(opened.size());
  }
  return written;
}

}  // namespace spihost
