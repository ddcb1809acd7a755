/*
 * Turns the inputs named on the command line and the names read from a list into conversion jobs:
 * each job has its input, an output folder and a name carrying the format's extension, and a size.
 * Planner gathers jobs as names arrive, expanding folders by a sorted recursive walk and dropping
 * a file already added under another name by its file identity. Finish then refuses jobs whose
 * outputs collide or would overwrite their input. Failures are kept as lines beside the jobs in
 * the returned Plan, and every name must be added before Finish, as PlanConversion does.
 */
#include "host/command_line/inputs.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

#include "host/file_names.h"
#include "loader/system_reasons.h"

#if defined(_WIN32)
#include <windows.h>

#include <cwctype>
#else
#include <sys/stat.h>
#endif

namespace spihost {
namespace {

namespace fs = std::filesystem;

// What makes a file the same file under any of its names: device and inode, or on Windows the
// volume and file index.
using FileIdentity = std::pair<uint64_t, uint64_t>;

#if defined(_WIN32)
std::optional<FileIdentity> IdentityOf(const fs::path& path) {
  // An access of 0 with backup semantics lets folders as well as files be opened just to read
  // their information.
  const HANDLE file =
      CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return std::nullopt;
  }
  BY_HANDLE_FILE_INFORMATION information{};
  const bool known = GetFileInformationByHandle(file, &information) != 0;
  CloseHandle(file);
  if (!known) {
    return std::nullopt;
  }
  // The index halves join into one 64-bit number: a high part of 1 and a low part of 2 give
  // 0x100000002.
  return FileIdentity{information.dwVolumeSerialNumber,
                      uint64_t{information.nFileIndexHigh} << 32 | information.nFileIndexLow};
}

// Two outputs are one file where their paths differ only in case, as Windows compares names.
std::wstring OutputKey(const fs::path& output) {
  // Normalising first makes "a/./b.png" and "a/b.png" one key, and lowering each wchar_t makes
  // "A.PNG" and "a.png" one as well.
  std::wstring key = output.lexically_normal().native();
  for (wchar_t& c : key) {
    c = static_cast<wchar_t>(std::towlower(c));
  }
  return key;
}
#else
std::optional<FileIdentity> IdentityOf(const fs::path& path) {
  struct stat status {};
  // stat follows symbolic links, so a link and its target share an identity, and whichever is
  // added second is dropped.
  if (stat(path.c_str(), &status) != 0) {
    return std::nullopt;
  }
  return FileIdentity{status.st_dev, status.st_ino};
}

std::string OutputKey(const fs::path& output) {
  // Here case counts: only paths that are equal once normalised share a key.
  return output.lexically_normal().native();
}
#endif

// Whether two paths name the same file, or would once the second exists.
bool SameFile(const fs::path& first, const fs::path& second) {
  std::error_code error;
  // fs::equivalent needs both paths to exist, so an output not yet written is compared by weakly
  // canonical forms, which resolve whatever part of each path exists.
  return fs::exists(second, error)
             ? fs::equivalent(first, second, error)
             : fs::weakly_canonical(first, error) == fs::weakly_canonical(second, error);
}

uintmax_t SizeOf(const fs::path& path) {
  std::error_code error;
  const uintmax_t size = fs::file_size(path, error);
  // A size that cannot be read counts as 0, so it adds nothing to the byte total of the run.
  return error ? 0 : size;
}

class Planner {
 public:
  explicit Planner(const Destination& destination) : destination_(destination) {}

  void AddInput(const std::string& input) {
    const fs::path path = PathOf(input);
    std::error_code error;
    // A named folder is walked from its own place with an empty relative, so its files land at the
    // same relative places below the output folder.
    if (fs::is_directory(path, error)) {
      AddFolder(path, fs::path());
      return;
    }
    Job job = BelowOutputFolder(input, path, path.filename());
    job.named = true;
    // With -o the single named file's output is exactly that file, in place of a name below the
    // output folder.
    if (!destination_.output_file.empty()) {
      const fs::path output = PathOf(destination_.output_file);
      job.output_folder = *NameOf(output.parent_path());
      job.output_name = *NameOf(output.filename());
    }
    Add(std::move(job));
  }

  // A name from a list, in its place below the output folder.
  void AddListed(const std::string& name) {
    const fs::path path = PathOf(name);
    // relative_path drops any root, so absolute listed names also land below the output folder;
    // normalising resolves "..", so "a/../b.png" becomes "b.png", and only a name that still
    // starts with ".." is refused.
    fs::path relative = path.relative_path().lexically_normal();
    if (relative == ".") {
      relative.clear();
    }
    if (!relative.empty() && *relative.begin() == "..") {
      Fail(name, "",
           "a name outside the current folder, which has no place below " +
               destination_.output_directory);
      return;
    }
    std::error_code error;
    if (fs::is_directory(path, error)) {
      const bool here = path.root_path().empty() && relative.empty();  // "." or "./"
      // The walk starts at "." for relative names or at the root for absolute ones, with relative
      // keeping the rest: "/pics/x" walks "/" with "pics/x".
      AddFolder(here ? fs::path(".") : path.root_path(), relative);
      return;
    }
    Add(BelowOutputFolder(name, path, relative));
  }

  // The jobs that may go ahead, and a failure line for each of the others.
  Plan Finish() {
    Plan plan;
    // The first pass groups job indexes by output key so that the second knows every sharer; each
    // job that shares an output fails. For example, a.pac and a.bmp both bound for a.png fail,
    // each naming the other.
    std::map<decltype(OutputKey(fs::path())), std::vector<size_t>> by_output;
    for (size_t i = 0; i < jobs_.size(); ++i) {
      by_output[OutputKey(OutputPath(jobs_[i]))].push_back(i);
    }
    for (size_t i = 0; i < jobs_.size(); ++i) {
      const Job& job = jobs_[i];
      const fs::path output = OutputPath(job);
      const std::vector<size_t>& sharing = by_output[OutputKey(output)];
      if (sharing.size() > 1) {
        std::string others;
        for (size_t other : sharing) {
          if (other != i) {
            others += (others.empty() ? "" : " and ") + jobs_[other].input;
          }
        }
        Fail(job.input, ShownName(output),
             "not converted, as " + others + " would also be written to " + ShownName(output));
      } else if (SameFile(PathOf(job.input), output)) {
        Fail(job.input, ShownName(output), "the output would overwrite the input");
      } else {
        plan.jobs.push_back(job);
      }
    }
    plan.failures = std::move(failures_);
    return plan;
  }

 private:
  void Fail(const std::string& input, const std::string& output, const std::string& why) {
    failures_.push_back({input, output, input + ": " + why});
  }

  // The job of a file whose output lies at relative below the output folder, with the format's
  // extension in place of the file's own.
  Job BelowOutputFolder(const std::string& input, const fs::path& file,
                        const fs::path& relative) const {
    Job job;
    job.input = input;
    job.output_folder = destination_.output_directory;
    // stem drops only the last extension: "x/photo.tar.pac" with format png becomes
    // "x/photo.tar.png".
    job.output_name = *NameOf(relative.parent_path() / relative.stem()) + "." + destination_.format;
    job.size = SizeOf(file);
    return job;
  }

  // A job, unless its file is already one.
  void Add(Job job) {
    const std::optional<FileIdentity> identity = IdentityOf(PathOf(job.input));
    // insert's second is false when the identity is already there; a file with no known identity
    // is always added.
    if (identity && !seen_.insert(*identity).second) {
      return;
    }
    jobs_.push_back(std::move(job));
  }

  // The files below root/relative, in a fixed order.
  void AddFolder(const fs::path& root, const fs::path& relative) {
    std::vector<Job> found;
    Walk(root, relative, found);
    // directory_iterator yields entries in no fixed order, so sorting by input keeps runs alike; a
    // sub-folder's files are sorted in along with the rest by their full name.
    std::sort(found.begin(), found.end(),
              [](const Job& a, const Job& b) { return a.input < b.input; });
    for (Job& job : found) {
      Add(std::move(job));
    }
  }

  // Every file below root/relative, each to the same place below the output folder.
  void Walk(const fs::path& root, const fs::path& relative, std::vector<Job>& found) {
    const fs::path folder = root / relative;
    std::error_code error;
    fs::directory_iterator entry(folder, error), end;
    for (; !error && entry != end; entry.increment(error)) {
      Visit(root, relative / entry->path().filename(), *entry, found);
    }
    // An error stops the walk of this folder, which is then said once, while the entries already
    // visited keep their jobs.
    if (error) {
      Fail(ShownName(folder), "", "cannot be read: " + system_reasons::Of(error));
    }
  }

  void Visit(const fs::path& root, const fs::path& relative, const fs::directory_entry& entry,
             std::vector<Job>& found) {
    const std::optional<std::string> input = NameOf(entry.path());
    const std::optional<std::string> name = NameOf(relative);
    if (!input || !name) {
      Fail(ShownName(entry.path()), "",
           "its name is not valid Unicode, so no module can be given it");
      return;
    }
    std::error_code error;
    const fs::file_status own = entry.symlink_status(error);
    // symlink_status tells whether the entry is itself a link, and status follows it to learn what
    // it points to; when the first fails, the second is not asked.
    const fs::file_status status = error ? own : entry.status(error);
    if (error) {
      Fail(*input, "", "cannot be examined: " + system_reasons::Of(error));
      return;
    }
    if (fs::is_directory(status)) {
      const bool output_folder = !destination_.output_directory.empty() &&
                                 SameFile(entry.path(), PathOf(destination_.output_directory));
      // A link to a folder is not walked, though a link to a file is converted; the output folder
      // is skipped so that outputs lying below an input folder are not taken as inputs.
      if (!fs::is_symlink(own) && !output_folder) {
        Walk(root, relative, found);
      }
      return;
    }
    if (!fs::is_regular_file(status)) {
      return;  // pipes, sockets and devices are no pictures
    }
    found.push_back(BelowOutputFolder(*input, entry.path(), relative));
  }

  const Destination& destination_;
  std::vector<Job> jobs_;
  std::set<FileIdentity> seen_;
  std::vector<PlannedFailure> failures_;
};

}  // namespace

Plan PlanConversion(const std::vector<std::string>& inputs, NameList* list,
                    const Destination& destination) {
  Planner planner(destination);
  for (const std::string& input : inputs) {
    planner.AddInput(input);
  }
  // Listed names come after the inputs, in list order; a list that failed part way still leaves
  // the jobs of the names read before the failure.
  for (std::string name; list != nullptr && list->Next(name);) {
    planner.AddListed(name);
  }
  Plan plan = planner.Finish();
  if (list != nullptr && !list->problem().empty()) {
    plan.failures.push_back({"", "", list->problem()});
  }
  return plan;
}

}  // namespace spihost
