// Writing an output file into a folder that someone else may write to: whatever is planted
// there, spihost writes its own file and no other, and leaves no temporary file behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "host/pictures/output_file.h"
#include "testing/files.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

class OutputFile : public ::testing::Test {
 protected:
  fs::path Path(const std::string& name) const { return fs::u8path(folder_.path()) / name; }

  // Writes bytes to name below the folder, noting each temporary path announced.
  bool Write(const std::string& name, const Bytes& bytes, std::string& problem,
             const std::function<void(const std::string&)>& also = nullptr) {
    return spihost::WriteOutputFile(
        folder_.path(), folder_.path(), name, bytes,
        [&](const std::string& temporary) {
          announced_.push_back(temporary);
          if (also) {
            also(temporary);
          }
        },
        problem);
  }

  // The names in a folder.
  std::vector<std::string> Names(const fs::path& folder) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      names.push_back(entry.path().filename().u8string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  test_files::ScratchFolder folder_;
  std::vector<std::string> announced_;
};

TEST_F(OutputFile, WritesBelowFoldersItMakesAndReplacesWholeFiles) {
  std::string problem;
  ASSERT_TRUE(Write("sub/deeper/a.png", Bytes{1, 2, 3}, problem)) << problem;
  ASSERT_TRUE(Write("sub/deeper/a.png", Bytes{4, 5}, problem)) << problem;
  EXPECT_EQ(test_files::ReadFileBytes(Path("sub/deeper/a.png").u8string()), (Bytes{4, 5}));
  EXPECT_EQ(Names(Path("sub/deeper")), std::vector<std::string>{"a.png"});
  // Each temporary file had a short name of its own, and is gone.
  ASSERT_EQ(announced_.size(), 2u);
  for (const std::string& name : announced_) {
    EXPECT_EQ(name.size(), 25u) << name;
    EXPECT_EQ(name.rfind(".spihost-", 0), 0u) << name;
    EXPECT_EQ(name.find_first_of("/\\"), std::string::npos) << name;
  }
  EXPECT_NE(announced_[0], announced_[1]);
}

TEST_F(OutputFile, RefusesNamesThatLeaveTheFolder) {
  for (const char* name : {"../escape.png", "sub/../../escape.png", "", "sub/"}) {
    std::string problem;
    EXPECT_FALSE(Write(name, Bytes{1}, problem)) << name;
    EXPECT_NE(problem.find("not a file name"), std::string::npos) << name << ": " << problem;
  }
  EXPECT_TRUE(Names(Path("")).empty());
}

#if !defined(_WIN32)
// The temporary name is short and fixed in length: an output name may be as long as the system
// allows, and one past it fails with the system's reason.
TEST_F(OutputFile, TakesTheLongestNameTheSystemAllows) {
  const std::string longest = std::string(251, 'n') + ".png";
  std::string problem;
  ASSERT_TRUE(Write(longest, Bytes{7}, problem)) << problem;
  EXPECT_EQ(Names(Path("")), std::vector<std::string>{longest});
  EXPECT_FALSE(Write("n" + longest, Bytes{7}, problem));
  EXPECT_NE(problem.find(": cannot be written: "), std::string::npos) << problem;
  EXPECT_EQ(Names(Path("")), std::vector<std::string>{longest});
}

// Links planted by whoever else can write to the folder: at the output's name (neither followed
// nor replaced), in place of a folder below it, and at the temporary name itself, put there the
// moment it is announced.
TEST_F(OutputFile, WritesThroughNoLinkPlantedInTheFolder) {
  const test_files::ScratchFolder elsewhere;
  const fs::path victim = fs::u8path(elsewhere.path()) / "victim.txt";
  test_files::WriteFileBytes(victim.u8string(), Bytes{'v'});
  fs::create_directories(Path("out"));
  fs::create_symlink(victim, Path("out/a.png"));
  fs::create_directory_symlink(elsewhere.path(), Path("out/sub"));

  std::string problem;
  EXPECT_FALSE(Write("out/a.png", Bytes{1, 2}, problem));
  EXPECT_NE(problem.find("out/a.png is a link, which spihost does not replace"), std::string::npos)
      << problem;
  EXPECT_TRUE(fs::is_symlink(Path("out/a.png")));
  fs::remove(Path("out/a.png"));
  announced_.clear();
  ASSERT_TRUE(Write("out/a.png", Bytes{1, 2}, problem, [&](const std::string& temporary) {
    if (announced_.size() == 1) {
      fs::create_symlink(victim, Path("out") / temporary);  // the race won
    }
  })) << problem;
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(Path("out/a.png"))));
  EXPECT_EQ(test_files::ReadFileBytes(Path("out/a.png").u8string()), (Bytes{1, 2}));
  ASSERT_EQ(announced_.size(), 2u) << "a taken name is not written through; another is tried";
  fs::remove(Path("out") / announced_[0]);  // the planted link

  EXPECT_FALSE(Write("out/sub/b.png", Bytes{3}, problem));
  EXPECT_NE(problem.find("out/sub: a link where a folder should be"), std::string::npos) << problem;
  EXPECT_EQ(test_files::ReadFileBytes(victim.u8string()), Bytes{'v'});
  EXPECT_EQ(Names(fs::u8path(elsewhere.path())), std::vector<std::string>{"victim.txt"});
  EXPECT_EQ(Names(Path("out")), (std::vector<std::string>{"a.png", "sub"}));
}
#endif

}  // namespace
