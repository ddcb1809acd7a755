/*
 * Turns the conversion's inputs into jobs, each pairing an input with its output path and its
 * size. CollectJobs takes the inputs in the order given. It hands each folder to CollectFolder,
 * which walks it, skips the output folder and appends that folder's files sorted. Any other name
 * becomes one job.
 */
#include "host/inputs.h"

#include <algorithm>
#include <system_error>

#include "host/picture_files.h"

namespace spihost {
namespace {

namespace fs = std::filesystem;

// Gives 0 where the file cannot be measured, as for a name that does not exist.
uintmax_t SizeOf(const fs::path& path) {
  std::error_code error;
  const uintmax_t size = fs::file_size(path, error);
  return error ? 0 : size;
}

// Every regular file below a folder, in a fixed order.
void CollectFolder(const fs::path& folder, const ConvertOptions& options, std::vector<Job>& jobs) {
  const fs::path output_folder = PathOf(options.output_directory);
  std::vector<Job> found;
  std::error_code error;
  // Without follow_directory_symlink the iterator does not descend into linked folders. An error
  // opening or advancing it ends the walk, and the jobs found so far are kept.
  for (fs::recursive_directory_iterator
           entry(folder, fs::directory_options::skip_permission_denied, error),
       end;
       !error && entry != end; entry.increment(error)) {
    std::error_code unreadable;  // an entry that cannot be examined is passed over
    if (entry->is_directory(unreadable) && SameFile(entry->path(), output_folder)) {
      entry.disable_recursion_pending();
      continue;
    }
    if (!entry->is_regular_file(unreadable)) {
      continue;
    }
    const fs::path relative = entry->path().lexically_relative(folder);
    // Example: folder "in" holding "in/a/b.bmp", with output folder "out" and format "png", gives
    // "out/a/b.png".
    fs::path output = output_folder / relative.parent_path() / relative.stem();
    output += "." + options.format;
    found.push_back({entry->path().u8string(), output, false, SizeOf(entry->path())});
  }
  // Sorted byte-wise by input name, since directory iteration order is unspecified.
  std::sort(found.begin(), found.end(),
            [](const Job& a, const Job& b) { return a.input < b.input; });
  jobs.insert(jobs.end(), found.begin(), found.end());
}

}  // namespace

bool SameFile(const fs::path& first, const fs::path& second) {
  std::error_code error;
  return fs::exists(second, error)
             ? fs::equivalent(first, second, error)
             : fs::weakly_canonical(first, error) == fs::weakly_canonical(second, error);
}

std::vector<Job> CollectJobs(const ConvertOptions& options) {
  std::vector<Job> jobs;
  for (const std::string& input : options.inputs) {
    const fs::path path = PathOf(input);
    std::error_code error;
    if (fs::is_directory(path, error)) {
      CollectFolder(path, options, jobs);
      continue;
    }
    fs::path output = PathOf(options.output_file);
    // Without an output file, the output goes in the output folder under the input's stem. For
    // example, "pics/cat.bmp" with format "png" gives "cat.png" there.
    if (options.output_file.empty()) {
      output = PathOf(options.output_directory) / path.stem();
      output += "." + options.format;
    }
    jobs.push_back({input, output, true, SizeOf(path)});
  }
  return jobs;
}

}  // namespace spihost
