/*
 * Writes each output so that a complete file replaces it or nothing does: the bytes go to a new
 * file made exclusively under a random temporary name beside the output, which is then renamed
 * over the output's name. On POSIX the folders below the named one are made and opened one
 * descriptor at a time with O_NOFOLLOW, and the temporary and the rename both work from the last
 * descriptor; on Windows each folder is made and checked by its attributes. TargetOf sorts -o into
 * a file, a stream written through OutputStream, or a refusal. RemoveLeftovers deletes old,
 * unlocked temporaries that earlier runs left, recognised by IsTemporaryName.
 */
#include "host/pictures/output_file.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <random>

#include "host/file_names.h"
#include "loader/system_reasons.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace spihost {
namespace {

namespace fs = std::filesystem;

// The prefix and exactly 16 hexadecimal digits make every temporary name, so IsTemporaryName
// matches only names TemporaryName can give.
constexpr char kTemporaryPrefix[] = ".spihost-";
// Small letters only; CheckOutputFolder relies on this when it looks the trial name up in
// capitals.
constexpr char kHexadecimalDigits[] = "0123456789abcdef";

// How many temporary names are tried before giving up: another file already holds a name only
// when someone planted it, or by a chance of one in 2^64.
constexpr int kNameAttempts = 8;

// Makes the folder the user named, if it is missing; followed as named.
bool MakeNamedFolder(const fs::path& folder, std::string& problem) {
  std::error_code error;
  // An empty folder stands for the current one and is taken as existing; a failed is_directory is
  // not reported here but left to create_directories.
  if (folder.empty() || fs::is_directory(folder, error)) {
    return true;
  }
  // The named folder is followed through links, as the user named it; only the folders below it
  // are refused as links.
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
    // An existing folder is accepted, then checked below to be a real folder rather than a link or
    // a file.
    if (!CreateDirectoryW(at.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
      problem = ShownName(at) + ": cannot be made: " + system_reasons::Last();
      return false;
    }
    const DWORD attributes = GetFileAttributesW(at.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      problem = ShownName(at) + ": cannot be examined: " + system_reasons::Last();
      return false;
    }
    // This is tested before the directory bit, since a junction or a link to a folder carries that
    // bit too.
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
    // WriteFile takes a DWORD count, so the bytes go in steps of at most 1 GiB: 3 GiB takes three
    // calls.
    const auto step = static_cast<DWORD>(std::min<size_t>(bytes.size() - at, 1u << 30));
    DWORD written = 0;
    // A call that succeeds but writes nothing would loop forever, so it counts as failure.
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
  // A missing target passes, and an existing regular file is replaced; a link or folder is
  // refused.
  const DWORD existing = GetFileAttributesW(target.c_str());
  if (existing != INVALID_FILE_ATTRIBUTES &&
      (existing & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
    problem = shown + " " +
              NotReplaced(existing & FILE_ATTRIBUTE_REPARSE_POINT ? fs::file_type::symlink
                                                                  : fs::file_type::directory);
    return false;
  }
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string name = TemporaryName();
    // The name is announced before the file exists, so whoever started the process knows of it
    // should the run end midway.
    announce(name);
    const fs::path temporary = directory / name;
    // A link already there is opened as itself, and CREATE_NEW then fails: nothing is followed.
    const HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
        // A taken name, planted or by chance, only moves on to a fresh one, at most kNameAttempts
        // times.
        continue;
      }
      problem = shown + ": cannot be written: " + system_reasons::OfWindowsError(error);
      return false;
    }
    const bool written = WriteAll(file, bytes);
    // The reason is read before CloseHandle, which could change the last error.
    const std::string reason = written ? "" : system_reasons::Last();
    if (!CloseHandle(file) || !written) {
      problem = shown + ": cannot be written: " + (written ? system_reasons::Last() : reason);
      DeleteFileW(temporary.c_str());
      return false;
    }
    // Temporary and target lie in one folder, so the move replaces the output whole; on failure
    // the temporary is deleted.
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
  // Swapping hands the old descriptor to the moved-from object, which closes it when it goes:
  // assigning a new Folder closes the one held before.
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
  // An empty folder means the current one; it is opened without O_NOFOLLOW, followed as named.
  const fs::path named = folder.empty() ? fs::path(".") : folder;
  opened = Folder(open(named.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (opened.get() < 0) {
    problem = ShownName(named) + ": cannot be opened: " + system_reasons::Last();
    return false;
  }
  fs::path at = folder;
  for (const fs::path& part : relative) {
    at /= part;
    // mkdirat works relative to the open parent, so renaming a folder higher up cannot redirect
    // it; an existing part is accepted and checked by the openat below.
    if (mkdirat(opened.get(), part.c_str(), 0777) != 0 && errno != EEXIST) {
      problem = ShownName(at) + ": cannot be made: " + system_reasons::Last();
      return false;
    }
    Folder next(
        openat(opened.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) {
      // The reason is kept before fstatat, which may overwrite errno.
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
    // The parent's descriptor is closed here; only the deepest folder stays open for the caller.
    opened = std::move(next);
  }
  return true;
}

bool WriteAll(int file, const void* bytes, size_t size) {
  const auto* data = static_cast<const uint8_t*>(bytes);
  for (size_t at = 0; at < size;) {
    const ssize_t written = write(file, data + at, std::min<size_t>(size - at, 1u << 30));
    // An interrupted write is retried; a write of zero bytes counts as failure so the loop cannot
    // spin.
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

// Regular files never reach this: callers pass only types they refuse.
fs::file_type TypeOf(mode_t mode) {
  return S_ISLNK(mode)    ? fs::file_type::symlink
         : S_ISDIR(mode)  ? fs::file_type::directory
         : S_ISFIFO(mode) ? fs::file_type::fifo
         : S_ISCHR(mode)  ? fs::file_type::character
         : S_ISBLK(mode)  ? fs::file_type::block
         : S_ISSOCK(mode) ? fs::file_type::socket
                          : fs::file_type::unknown;
}

// A new file of these bytes in the folder, under a temporary name of its own (set in name): made
// without a name and linked in once whole where the file system allows (O_TMPFILE), so that
// nothing is left should the process be killed while writing; elsewhere made under the name at
// once, created exclusively and never through a link, and held locked while written, so that a
// later run tells a leftover from a file being written. The system's reason in reason on failure.
bool WriteTemporary(const Folder& directory, const std::vector<uint8_t>& bytes,
                    const std::function<void(const std::string&)>& announce, std::string& name,
                    std::string& reason) {
#if defined(O_TMPFILE)
  // O_TMPFILE makes a file with no name in the folder; where the file system refuses it, the named
  // path below is taken.
  const int unnamed = openat(directory.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (unnamed >= 0) {
    const bool written = WriteAll(unnamed, bytes.data(), bytes.size());
    reason = written ? "" : system_reasons::Last();
    // Linking the descriptor's /proc entry with AT_SYMLINK_FOLLOW gives the unnamed file a name in
    // the folder.
    const std::string path = "/proc/self/fd/" + std::to_string(unnamed);
    bool linked = false;
    // Names are tried only after a whole write; EEXIST moves on to another name, any other error
    // stops.
    for (int attempt = 0; written && !linked && attempt < kNameAttempts; ++attempt) {
      name = TemporaryName();
      announce(name);
      linked =
          linkat(AT_FDCWD, path.c_str(), directory.get(), name.c_str(), AT_SYMLINK_FOLLOW) == 0;
      if (!linked && errno != EEXIST) {
        break;  // no /proc: made under its name instead, below
      }
    }
    // A close that fails after linking may leave the file incomplete, so the new name is removed.
    if (close(unnamed) != 0 && linked) {
      reason = system_reasons::Last();
      unlinkat(directory.get(), name.c_str(), 0);
      return false;
    }
    // Written but not linked (no /proc, or every name taken) falls through and writes the bytes
    // again under a name; a failed write ends here with its reason.
    if (linked || !written) {
      return linked;
    }
  }
#endif
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    name = TemporaryName();
    announce(name);
    const int file = openat(directory.get(), name.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (file < 0 && errno == EEXIST) {
      continue;
    }
    if (file < 0) {
      reason = system_reasons::Last();
      return false;
    }
    // The lock lasts until close, so RemoveLeftovers, which asks with LOCK_NB, skips a file still
    // being written.
    flock(file, LOCK_EX);
    const bool written = WriteAll(file, bytes.data(), bytes.size());
    // errno is saved at once, since close may change it.
    const int write_error = errno;
    if (close(file) != 0 || !written) {
      // The close's error is reported when the write succeeded, the write's otherwise.
      reason = system_reasons::OfErrno(written ? errno : write_error);
      unlinkat(directory.get(), name.c_str(), 0);
      return false;
    }
    return true;
  }
  reason = "every temporary name tried is taken";
  return false;
}

// Writes the output whole under a temporary name, then renames it over the output's name, where
// only a regular file is ever replaced.
bool WriteAndRename(const Folder& directory, const std::string& leaf, const std::string& shown,
                    const std::vector<uint8_t>& bytes,
                    const std::function<void(const std::string&)>& announce, std::string& problem) {
  struct stat existing {};
  // AT_SYMLINK_NOFOLLOW sees a link at the output's name as a link, so it is refused, not
  // followed; a missing name passes.
  if (fstatat(directory.get(), leaf.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
      !S_ISREG(existing.st_mode)) {
    problem = shown + " " + NotReplaced(TypeOf(existing.st_mode));
    return false;
  }
  std::string temporary, reason;
  if (!WriteTemporary(directory, bytes, announce, temporary, reason)) {
    problem = shown + ": cannot be written: " + reason;
    return false;
  }
  // rename replaces the name itself and never follows a link at leaf, so only the entry in this
  // folder changes.
  if (renameat(directory.get(), temporary.c_str(), directory.get(), leaf.c_str()) != 0) {
    problem = shown + ": cannot be written: " + system_reasons::Last();
    unlinkat(directory.get(), temporary.c_str(), 0);
    return false;
  }
  return true;
}

#endif

}  // namespace

OutputTarget TargetOf(const std::string& output, std::string& problem) {
  if (output == "-") {
    return OutputTarget::kStream;
  }
  std::error_code error;
  const fs::path path = PathOf(output);
  // symlink_status looks at the name itself: a missing name or a regular file becomes a file
  // output.
  const fs::file_type own = fs::symlink_status(path, error).type();
  if (own == fs::file_type::not_found || own == fs::file_type::regular) {
    return OutputTarget::kFile;
  }
  // status follows links, so a link to a FIFO or a character device such as /dev/null is written
  // through as a stream.
  const fs::file_type led_to = fs::status(path, error).type();
  if (led_to == fs::file_type::fifo || led_to == fs::file_type::character) {
    return OutputTarget::kStream;
  }
  // Anything else, a link to a regular file included, is refused, named by its own type.
  problem = output + " " + NotReplaced(own);
  return OutputTarget::kRefused;
}

#if defined(_WIN32)
OutputStream::OutputStream(const std::string& output) {
  if (output == "-") {
    descriptor_ = _fileno(stdout);
    // Standard output is switched to binary so no byte is translated; it is not owned and never
    // closed.
    _setmode(descriptor_, _O_BINARY);
    return;
  }
  // Without _O_CREAT only an existing stream is opened.
  descriptor_ = _wopen(PathOf(output).c_str(), _O_WRONLY | _O_BINARY);
  owned_ = descriptor_ >= 0;
  if (!owned_) {
    problem_ = output + ": cannot be opened: " + system_reasons::OfErrno(errno);
  }
}

OutputStream::~OutputStream() {
  if (owned_) {
    _close(descriptor_);
  }
}

std::string OutputStream::Write(const std::string& bytes) {
  for (size_t at = 0; at < bytes.size();) {
    const int written =
        _write(descriptor_, bytes.data() + at,
               static_cast<unsigned>(std::min<size_t>(bytes.size() - at, 1u << 30)));
    if (written <= 0) {
      return system_reasons::OfErrno(errno);
    }
    at += static_cast<size_t>(written);
  }
  return "";
}
#else
// Standard output is descriptor 1, left open when this goes.
OutputStream::OutputStream(const std::string& output) {
  if (output == "-") {
    descriptor_ = 1;
    return;
  }
  // A FIFO waits here for its reader, as any program writing to one does.
  descriptor_ = open(output.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  owned_ = descriptor_ >= 0;
  if (!owned_) {
    problem_ = output + ": cannot be opened: " + system_reasons::Last();
  }
}

OutputStream::~OutputStream() {
  if (owned_) {
    close(descriptor_);
  }
}

std::string OutputStream::Write(const std::string& bytes) {
  return WriteAll(descriptor_, bytes.data(), bytes.size()) ? "" : system_reasons::Last();
}
#endif

// How long ago a leftover must have been written to: a file being written is locked, or newer.
constexpr auto kLeftoverAge = std::chrono::minutes(1);

#if defined(_WIN32)
void RemoveLeftovers(const std::string& folder) {
  std::error_code error;
  for (fs::directory_iterator entry(PathOf(folder), error), end; !error && entry != end;
       entry.increment(error)) {
    // A failed time read makes the condition false for that entry; a failed increment ends the
    // walk.
    const auto written = entry->last_write_time(error);
    // Deleting fails while a live run holds the file open: it shares no deletion.
    if (!error && IsTemporaryName(ShownName(entry->path().filename())) &&
        fs::file_time_type::clock::now() - written > kLeftoverAge) {
      DeleteFileW(entry->path().c_str());
    }
  }
}
#else
void RemoveLeftovers(const std::string& folder) {
  Folder directory(open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // fdopendir gets a duplicate because closedir closes the descriptor it holds, while directory
  // keeps its own for openat and unlinkat.
  DIR* entries = directory.get() < 0 ? nullptr : fdopendir(dup(directory.get()));
  if (entries == nullptr) {
    return;
  }
  const time_t now = time(nullptr);
  while (const dirent* entry = readdir(entries)) {
    if (!IsTemporaryName(entry->d_name)) {
      continue;
    }
    const int file =
        openat(directory.get(), entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat status {};
    // Unlocked: the run that wrote it has ended, however it ended.
    if (file >= 0 && fstat(file, &status) == 0 && S_ISREG(status.st_mode) &&
        now - status.st_mtime > std::chrono::seconds(kLeftoverAge).count() &&
        flock(file, LOCK_EX | LOCK_NB) == 0) {
      unlinkat(directory.get(), entry->d_name, 0);
    }
    if (file >= 0) {
      close(file);
    }
  }
  closedir(entries);
}
#endif

// Sockets, unknown and other types take the general message.
std::string NotReplaced(fs::file_type type) {
  switch (type) {
    case fs::file_type::symlink:
      return "is a link, which spihost does not replace";
    case fs::file_type::directory:
      return "is a folder, which spihost does not replace";
    case fs::file_type::fifo:
      return "is a FIFO, which spihost does not replace";
    case fs::file_type::block:
    case fs::file_type::character:
      return "is a device, which spihost does not replace";
    default:
      return "is not a regular file, which spihost does not replace";
  }
}

std::string TemporaryName() {
  std::random_device random;  // the system's own source: names no one can foresee
  // Two draws of the system's random source fill the 64 bits.
  const uint64_t value = uint64_t{random()} << 32 | random();
  std::string name = kTemporaryPrefix;
  // Sixteen digits, most significant first: 0x1f gives ".spihost-000000000000001f".
  for (int shift = 60; shift >= 0; shift -= 4) {
    name += kHexadecimalDigits[(value >> shift) & 15];
  }
  return name;
}

bool IsTemporaryName(const std::string& name) {
  // sizeof counts the closing NUL, hence the minus one; a match is the prefix plus exactly 16
  // characters.
  const size_t prefix = sizeof kTemporaryPrefix - 1;
  // Only small hexadecimal digits may follow the prefix, so capitals, separators and dots are
  // rejected.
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
  // Windows folders are taken as folding case without a test.
  folds_case = true;
  // FILE_FLAG_DELETE_ON_CLOSE removes the trial when its handle closes.
  const HANDLE file = CreateFileW(trial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  const bool made = file != INVALID_HANDLE_VALUE;
  const std::string reason = made ? "" : system_reasons::Last();
  if (made) {
    CloseHandle(file);
  }
#else
  // O_EXCL with O_NOFOLLOW makes a new file only, never opening an existing one or a link.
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
    // lstat finds the capitalised name only when the folder takes it as the trial itself.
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
  // A "." or ".." part anywhere rejects the name, so with the root test it cannot leave the
  // folder: "a/../b" and "/x" fail, and "dir/" fails for having no file name.
  const bool climbs = std::any_of(relative.begin(), relative.end(),
                                  [](const fs::path& part) { return part == ".." || part == "."; });
  bool written = false;
  if (relative.empty() || !relative.has_filename() || relative.has_root_path() || climbs) {
    problem = shown + ": not a file name";
  } else if (MakeNamedFolder(named_folder, problem)) {
#if defined(_WIN32)
    // For a plain name the parent path is empty and no folder is made below.
    written = MakeFoldersBelow(named_folder, relative.parent_path(), problem) &&
              WriteAndRename(named_folder / relative.parent_path(), named_folder / relative, bytes,
                             announce, problem);
#else
    // Starting at -1 means nothing is closed should opening fail before any descriptor is held.
    Folder directory(-1);
    written =
        OpenFoldersBelow(named_folder, relative.parent_path(), directory, problem) &&
        WriteAndRename(directory, relative.filename().native(), shown, bytes, announce, problem);
#endif
  }
  // Every message starts with a path below the folder: spelt as the user spells the folder.
  const std::string opened = ShownName(named_folder), as_named = ShownName(PathOf(shown_folder));
  // Only a message that begins with the folder as opened is respelt, with the prefix swapped for
  // the folder as the caller shows it.
  if (!written && opened != as_named && problem.rfind(opened, 0) == 0) {
    problem = as_named + problem.substr(opened.size());
  }
  return written;
}

}  // namespace spihost
