#include "host/parent/plan.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

#include "host/file_names.h"
#include "host/shared/utf8.h"
#include "loader/system_reasons.h"

namespace spihost {
namespace {

namespace fs = std::filesystem;

constexpr char kKeepExtensionHint[] =
    "; --keep-extension keeps each input's extension in its output's name";

// A code point as a file system that ignores case compares it: the capitals of ASCII, Latin-1,
// Greek and Cyrillic as their small letters.
char32_t FoldCase(char32_t c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7) ||
      (c >= 0x391 && c <= 0x3AB && c != 0x3A2) || (c >= 0x410 && c <= 0x42F)) {
    return c + 0x20;
  }
  return c >= 0x400 && c <= 0x40F ? c + 0x50 : c;
}

void AppendUtf8(char32_t c, std::string& text) {
  if (c < 0x80) {
    text += static_cast<char>(c);
  } else if (c < 0x800) {
    text += {static_cast<char>(0xC0 | c >> 6), static_cast<char>(0x80 | (c & 0x3F))};
  } else {
    text += {static_cast<char>(0xE0 | c >> 12), static_cast<char>(0x80 | (c >> 6 & 0x3F)),
             static_cast<char>(0x80 | (c & 0x3F))};
  }
}

// A name with its letters folded; bytes that are not UTF-8 are kept as they are.
std::string Folded(const std::string& name) {
  std::string folded;
  for (size_t at = 0; at < name.size();) {
    const size_t length = Utf8SequenceLength(name, at);
    if (length == 0 || length == 4) {
      folded.append(name, at, std::max<size_t>(length, 1));
      at += std::max<size_t>(length, 1);
      continue;
    }
    AppendUtf8(FoldCase(CodePointAt(name, at, length)), folded);
    at += length;
  }
  return folded;
}

// What makes two outputs one file: their path, with case folded where the output folder folds it.
std::string OutputKey(const fs::path& output, bool folds_case) {
  const std::string name = ShownName(output.lexically_normal());
  return folds_case ? Folded(name) : name;
}

// What makes two names of a file one name: the real path of its folder, and its own name.
fs::path NameKey(const fs::path& path) {
  std::error_code error;
  const fs::path folder = fs::weakly_canonical(fs::absolute(path, error).parent_path(), error);
  return folder / path.filename();
}

// Whether two paths name the same file, or would once the second exists.
bool SameFile(const fs::path& first, const fs::path& second) {
  std::error_code error;
  return fs::exists(second, error)
             ? fs::equivalent(first, second, error)
             : fs::weakly_canonical(first, error) == fs::weakly_canonical(second, error);
}

bool Within(const fs::path& path, const fs::path& folder) {
  const auto [in_folder, in_path] =
      std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return in_folder == folder.end() || (std::next(in_folder) == folder.end() && in_folder->empty());
}

uintmax_t SizeOf(const fs::path& path) {
  std::error_code error;
  const uintmax_t size = fs::file_size(path, error);
  return error ? 0 : size;
}

// Why something that is neither a file nor a folder is not read: a FIFO or a device would hold
// the worker until the time limit.
std::string NotAFile(const fs::file_status& status) {
  switch (status.type()) {
    case fs::file_type::fifo:
      return "a FIFO, which spihost does not read";
    case fs::file_type::block:
    case fs::file_type::character:
      return "a device, which spihost does not read";
    case fs::file_type::socket:
      return "a socket, which spihost does not read";
    default:
      return "not a regular file, which spihost does not read";
  }
}

class Planner {
 public:
  Planner(const Destination& destination, const std::vector<std::string>& inputs, bool listed)
      : destination_(destination) {
    std::error_code error;
    for (const std::string& input : inputs) {
      if (fs::is_directory(PathOf(input), error)) {
        roots_.push_back(fs::weakly_canonical(PathOf(input), error));
      }
    }
    if (listed) {
      roots_.push_back(fs::current_path(error));
    }
  }

  void AddInput(const std::string& input) {
    const fs::path path = PathOf(input);
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (fs::is_directory(status)) {
      AddFolder(path, fs::path());
      return;
    }
    if (fs::exists(status) && !fs::is_regular_file(status)) {
      Settle(input, "", Outcome::kFailed, NotAFile(status));
      return;
    }
    Job job = BelowOutputFolder(input, path, path.filename());
    job.named = true;
    if (!destination_.output_file.empty()) {
      const fs::path output = PathOf(destination_.output_file);
      job.output_folder = *NameOf(output.parent_path());
      job.output_name = *NameOf(output.filename());
      job.stream = destination_.stream;
    }
    Add(std::move(job), NameKey(path));
  }

  // A name from a list, in its place below the output folder.
  void AddListed(const std::string& name) {
    const fs::path path = PathOf(name);
    fs::path relative = path.relative_path().lexically_normal();
    if (relative == ".") {
      relative.clear();
    }
    if (!relative.empty() && *relative.begin() == "..") {
      Settle(name, "", Outcome::kFailed,
             "a name outside the current folder, which has no place below " +
                 destination_.output_directory);
      return;
    }
    std::error_code error;
    const fs::file_status own = fs::symlink_status(path, error);
    if (fs::is_directory(own)) {
      const bool here = path.root_path().empty() && relative.empty();  // "." or "./"
      AddFolder(here ? fs::path(".") : path.root_path(), relative);
      return;
    }
    if (fs::exists(own) && !GoesOn(name, path, own)) {
      return;
    }
    Add(BelowOutputFolder(name, path, relative), NameKey(path));
  }

  // The jobs that may go ahead, and the names settled.
  Plan Finish(const ServedQuestion& served) {
    IndexOutputs();
    std::vector<bool> not_served(jobs_.size(), false);
    const std::vector<size_t> meeting = Meeting();
    if (!meeting.empty()) {
      std::vector<Job> asked;
      for (size_t index : meeting) {
        asked.push_back(jobs_[index]);
      }
      const std::vector<bool> answers = served(asked);
      for (size_t i = 0; i < meeting.size() && i < answers.size(); ++i) {
        not_served[meeting[i]] = !answers[i];
      }
    }
    Plan plan;
    for (size_t i = 0; i < jobs_.size(); ++i) {
      const std::string why = not_served[i] ? "" : WhyNot(i, not_served);
      if (why.empty()) {
        plan.jobs.push_back(jobs_[i]);
      } else {
        Settle(jobs_[i].input, ShownName(OutputPath(jobs_[i])), Outcome::kFailed, why);
      }
    }
    plan.settled = std::move(settled_);
    return plan;
  }

 private:
  void Settle(const std::string& input, const std::string& output, Outcome outcome,
              const std::string& why) {
    settled_.push_back({input, output, outcome, input + ": " + why});
  }

  // The job of a file whose output lies at relative below the output folder, with the format's
  // extension in place of the file's own, or after it.
  Job BelowOutputFolder(const std::string& input, const fs::path& file,
                        const fs::path& relative) const {
    Job job;
    job.input = input;
    job.output_folder = destination_.output_directory;
    const fs::path kept =
        destination_.keep_extension ? relative : relative.parent_path() / relative.stem();
    job.output_name = *NameOf(kept) + "." + destination_.format;
    job.size = SizeOf(file);
    return job;
  }

  // A job, unless its name is planned already.
  void Add(Job job, const fs::path& name) {
    if (seen_.insert(name).second) {
      jobs_.push_back(std::move(job));
    }
  }

  // Whether a link, FIFO, socket or device met in a walk or a list is a file to convert: a link
  // to a file within the folders named is; the rest are passed over, with the reason.
  bool GoesOn(const std::string& input, const fs::path& path, const fs::file_status& own) {
    if (!fs::is_symlink(own)) {
      if (!fs::is_regular_file(own)) {
        Settle(input, "", Outcome::kPassedOver, NotAFile(own));
      }
      return fs::is_regular_file(own);
    }
    std::error_code error;
    const fs::file_status target = fs::status(path, error);
    std::string why;
    if (!fs::exists(target)) {
      why = "a link to nothing";
    } else if (fs::is_directory(target)) {
      why = "a link to a folder, which spihost does not follow";
    } else if (!fs::is_regular_file(target)) {
      why = "a link to " + NotAFile(target);
    } else {
      const fs::path real = fs::canonical(path, error);
      const bool inside =
          !error && std::any_of(roots_.begin(), roots_.end(),
                                [&](const fs::path& root) { return Within(real, root); });
      why = inside ? "" : "a link leading out of the folders named, which spihost does not follow";
    }
    if (!why.empty()) {
      Settle(input, "", Outcome::kPassedOver, why);
    }
    return why.empty();
  }

  // The files below root/relative, in a fixed order.
  void AddFolder(const fs::path& root, const fs::path& relative) {
    std::vector<std::pair<Job, fs::path>> found;
    Walk(root, relative, found);
    std::sort(found.begin(), found.end(),
              [](const auto& a, const auto& b) { return a.first.input < b.first.input; });
    for (auto& [job, name] : found) {
      Add(std::move(job), name);
    }
  }

  // Every file below root/relative, each to the same place below the output folder.
  void Walk(const fs::path& root, const fs::path& relative,
            std::vector<std::pair<Job, fs::path>>& found) {
    const fs::path folder = root / relative;
    std::error_code error;
    const fs::path real_folder = fs::weakly_canonical(fs::absolute(folder, error), error);
    fs::directory_iterator entry(folder, error), end;
    for (; !error && entry != end; entry.increment(error)) {
      Visit(root, relative / entry->path().filename(), *entry, real_folder, found);
    }
    if (error) {
      Settle(ShownName(folder), "", Outcome::kFailed,
             "cannot be read: " + system_reasons::Of(error));
    }
  }

  void Visit(const fs::path& root, const fs::path& relative, const fs::directory_entry& entry,
             const fs::path& real_folder, std::vector<std::pair<Job, fs::path>>& found) {
    const std::optional<std::string> input = NameOf(entry.path());
    const std::optional<std::string> name = NameOf(relative);
    if (!input || !name) {
      Settle(ShownName(entry.path()), "", Outcome::kFailed,
             "its name is not valid Unicode, so no module can be given it");
      return;
    }
    std::error_code error;
    const fs::file_status own = entry.symlink_status(error);
    if (error) {
      Settle(*input, "", Outcome::kFailed, "cannot be examined: " + system_reasons::Of(error));
      return;
    }
    if (fs::is_directory(own)) {
      const bool output_folder = !destination_.output_directory.empty() &&
                                 SameFile(entry.path(), PathOf(destination_.output_directory));
      if (!output_folder) {
        Walk(root, relative, found);
      }
      return;
    }
    if (GoesOn(*input, entry.path(), own)) {
      found.emplace_back(BelowOutputFolder(*input, entry.path(), relative),
                         real_folder / entry.path().filename());
    }
  }

  // Indexes every job's output: by its key, and by the keys of the folders it lies in.
  void IndexOutputs() {
    for (size_t i = 0; i < jobs_.size(); ++i) {
      const fs::path output = OutputPath(jobs_[i]).lexically_normal();
      const std::string key = OutputKey(output, destination_.folds_case);
      keys_.push_back(key);
      overwrites_input_.push_back(SameFile(PathOf(jobs_[i].input), output));
      by_output_[key].push_back(i);
      std::vector<std::string> folders;
      for (fs::path folder = output.parent_path(); folder.has_relative_path();
           folder = folder.parent_path()) {
        folders.push_back(OutputKey(folder, destination_.folds_case));
        below_[folders.back()].push_back(i);
      }
      folders_.push_back(std::move(folders));
    }
  }

  // The other jobs whose outputs meet job i's: the same output, or one lying inside the other
  // as inside a folder. Jobs marked in left_out do not count.
  std::vector<size_t> OthersMeeting(size_t i, const std::vector<bool>& left_out,
                                    bool& same_output) const {
    std::set<size_t> others;
    const auto add = [&](const std::map<std::string, std::vector<size_t>>& index,
                         const std::string& key) {
      const auto found = index.find(key);
      for (size_t j : found == index.end() ? std::vector<size_t>() : found->second) {
        if (j != i && !left_out[j]) {
          others.insert(j);
        }
      }
    };
    add(by_output_, keys_[i]);
    same_output = !others.empty();
    add(below_, keys_[i]);
    for (const std::string& folder : folders_[i]) {
      add(by_output_, folder);
    }
    return std::vector<size_t>(others.begin(), others.end());
  }

  // The jobs whose outputs meet another's, or would overwrite their own input: whether their
  // files are served decides.
  std::vector<size_t> Meeting() const {
    const std::vector<bool> none(jobs_.size(), false);
    std::vector<size_t> meeting;
    for (size_t i = 0; i < jobs_.size(); ++i) {
      bool same_output = false;
      if (!OthersMeeting(i, none, same_output).empty() || overwrites_input_[i]) {
        meeting.push_back(i);
      }
    }
    return meeting;
  }

  // Why job i cannot go ahead; empty when it can.
  std::string WhyNot(size_t i, const std::vector<bool>& not_served) const {
    bool same_output = false;
    const std::vector<size_t> others = OthersMeeting(i, not_served, same_output);
    const std::string output = ShownName(OutputPath(jobs_[i]));
    if (!others.empty()) {
      std::string names;
      for (size_t other : others) {
        names += (names.empty() ? "" : " and ") + jobs_[other].input;
      }
      const std::string hint = destination_.keep_extension ? "" : kKeepExtensionHint;
      return same_output
                 ? "not converted, as " + names + " would also be written to " + output + hint
                 : "not converted, as its output " + output + " and that of " + names +
                       " would lie one inside the other" + hint;
    }
    if (overwrites_input_[i]) {
      return "the output would overwrite the input";
    }
    return "";
  }

  const Destination& destination_;
  std::vector<fs::path> roots_;  // the folders named, as real paths: links may lead within them
  std::vector<Job> jobs_;
  std::set<fs::path> seen_;
  std::vector<SettledName> settled_;
  // The jobs' outputs: each one's key and its folders' keys, and whether it is its own input
  // (looked at once: it costs the file system a question or two); the jobs by output, and by
  // the folders their outputs lie in.
  std::vector<std::string> keys_;
  std::vector<bool> overwrites_input_;
  std::vector<std::vector<std::string>> folders_;
  std::map<std::string, std::vector<size_t>> by_output_;
  std::map<std::string, std::vector<size_t>> below_;
};

}  // namespace

Plan PlanConversion(const std::vector<std::string>& inputs, const std::vector<NameList*>& lists,
                    const Destination& destination, const ServedQuestion& served) {
  Planner planner(destination, inputs, !lists.empty());
  for (const std::string& input : inputs) {
    planner.AddInput(input);
  }
  for (NameList* list : lists) {
    for (std::string name; list->Next(name);) {
      planner.AddListed(name);
    }
  }
  return planner.Finish(served);
}

}  // namespace spihost
