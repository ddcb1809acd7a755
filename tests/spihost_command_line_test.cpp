// spihost's command line as a new user meets it: options where getopt_long takes them, one line
// and a hint for a mistake (exit status 2, nothing started), help within 80 columns, the version,
// how much each level of reporting says, and a stdout that cannot be written.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/module_headers.h"
#include "testing/pac_writer.h"
#include "tests/spihost_runner.h"

namespace {

namespace fs = std::filesystem;
using spihost_runner::Bytes;
using spihost_runner::How;
using spihost_runner::Launch;
using spihost_runner::Lines;
using spihost_runner::ReadBytes;
using spihost_runner::RunResult;
using spihost_runner::Spihost;
using spihost_runner::WriteBytes;

// Text with no newline comes back whole, because find gives npos and substr then runs to the end.
std::string FirstLine(const std::string& text) {
  return text.substr(0, text.find('\n'));
}

// Spihost::SetUp runs first, so Path has somewhere to put these files. The name starting with a
// dash is for the "--" case. The one-byte "file" is neither a PE nor an ELF module, and a name
// under it cannot be made into a folder.
class SpihostCommandLine : public Spihost {
 protected:
  void SetUp() override {
    Spihost::SetUp();
    WriteBytes(Path("a.pac"), pac_writer::EncodePatternedPac(3, 2));
    WriteBytes(Path("-dash.pac"), pac_writer::EncodePatternedPac(3, 2));
    WriteBytes(Path("file"), Bytes{'x'});
  }
};

// Each case gives one command line, the exit status expected, the start of stdout's first line and
// all of stderr. Status 2 marks a usage mistake, which must leave the output folder unmade.
TEST_F(SpihostCommandLine, AnswersEachCommandLineAsGetoptLongWould) {
  const std::string a = Path("a.pac").string(), out = Path("out").string();
  // Only this much of a conversion's line is compared. Whatever follows "(3 x 2, " is not pinned.
  const std::string converted = a + " -> " + out + "/a.bmp (3 x 2, ";
  const struct {
    std::vector<std::string> arguments;
    int status;
    std::string out;  // the first line of stdout
    std::string err;  // the whole of stderr
  } cases[] = {
      {{"--version"}, 0, "spihost " LUMIVAR_VERSION, ""},
      {{"convert", "-V"}, 0, "spihost " LUMIVAR_VERSION, ""},
      {{"--help"}, 0, "usage: spihost [OPTIONS] COMMAND [ARGUMENTS]", ""},
      {{"convert", "-h"}, 0, "usage: spihost [OPTIONS] convert IN... (-o OUT | -d DIR)", ""},
      {{"help"}, 2, "", "spihost: unknown command 'help'\nTry 'spihost --help'.\n"},
      {{"conver", a},
       2,
       "",
       "spihost: unknown command 'conver' (did you mean 'convert'?)\nTry 'spihost --help'.\n"},
      {{}, 2, "", "spihost: no command given\nTry 'spihost --help'.\n"},
      // ImageMagick's habit: a file where the command goes.
      {{a, "-o", Path("a.png").string()},
       2,
       "",
       "spihost: unknown command '" + a + "' (to convert it: spihost convert " + a +
           " -o OUT)\nTry 'spihost --help'.\n"},
      {{"convert", "--fromat", "bmp", a, "-d", out},
       2,
       "",
       "spihost: unknown option '--fromat' (did you mean '--format'?)\n"
       "Try 'spihost convert --help'.\n"},
      {{"convert", "-x", a, "-d", out},
       2,
       "",
       "spihost: unknown option '-x'\nTry 'spihost convert --help'.\n"},
      {{"convert", a, "-d", out, "--jobs"},
       2,
       "",
       "spihost: option '--jobs' needs a value\nTry 'spihost convert --help'.\n"},
      {{"convert", a, "-d", out, "--quiet=yes"},
       2,
       "",
       "spihost: option '--quiet' takes no value\nTry 'spihost convert --help'.\n"},
      {{"convert", a, "-d", out, "-j0"},
       2,
       "",
       "spihost: --jobs takes a number of pictures from 1 to 1024, not '0'\n"
       "Try 'spihost convert --help'.\n"},
      {{"convert", a, "-d", out, "--f", "png"},
       2,
       "",
       "spihost: option '--f' is ambiguous: --format --files-from --from-memory\n"
       "Try 'spihost convert --help'.\n"},
      {{"info", "--jobs", "2"},
       2,
       "",
       "spihost: info takes no option '--jobs'\nTry 'spihost info --help'.\n"},
      // Each mistake about the output said as what it is.
      {{"convert", a},
       2,
       "",
       "spihost: convert needs -o OUT for one picture or -d DIR for the outputs\n"
       "Try 'spihost convert --help'.\n"},
      {{"convert", a, "-o", Path("x.png").string(), "-d", out},
       2,
       "",
       "spihost: -o names the output file of one picture and -d the folder for the outputs; "
       "give one of them\nTry 'spihost convert --help'.\n"},
      {{"convert", a, "-o", out + "/"},
       2,
       "",
       "spihost: " + out +
           "/: a folder; -o names the output file, -d DIR the folder for the outputs\n"
           "Try 'spihost convert --help'.\n"},
      {{"convert", a, "-o", Path("x.png").string(), "--format", "bmp"},
       2,
       "",
       "spihost: " + Path("x.png").string() +
           ": a png name, but --format says bmp\nTry 'spihost convert --help'.\n"},
      {{"convert", a, "-o", Path("a.gif").string()},
       2,
       "",
       "spihost: " + Path("a.gif").string() +
           ": say --format png or bmp, or name it .png or .bmp\nTry 'spihost convert --help'.\n"},
      // Accepted: options before or after the command, values joined or apart, a long option's
      // beginning, any case of a format's name, bundled switches.
      {{"-j", "1", "convert", a, "-d", out, "--format", "BMP"}, 0, converted, ""},
      {{"convert", a, "-j1", "-d" + out, "--form=bmp"}, 0, converted, ""},
      {{"convert", "--jobs=1", a, "-o", out + "/new/a.png"},
       0,
       a + " -> " + out + "/new/a.png",
       ""},
      {{"convert", a, "--output-dir", out, "--format", "bmp"}, 0, converted, ""},
      {{"convert", a, "--output=" + out + "/a.img", "--format", "png"},
       0,
       a + " -> " + out + "/a.img",
       ""},
      {{"convert", "--jobs", "1", "-qv", a, "-d", out, "--format=bmp"}, 0, converted, ""},
      {{"convert", a, "-d", out, "--module", TEST_PLUGIN_PATH, "--format", "bmp"},
       1,
       "",
       "spihost: " + a + ": not a picture this module serves\n"},
      {{"convert", "-d", out, "--format", "bmp", "--", Path("-dash.pac").string()},
       0,
       Path("-dash.pac").string() + " -> " + out + "/-dash.bmp (3 x 2, ",
       ""},
      // Said once, with the system's reason, before any picture is looked at.
      {{"--module", Path("missing.so").string(), "info"},
       1,
       "",
       "spihost: " + Path("missing.so").string() +
           ": cannot be opened: No such file or directory\n"},
      {{"convert", a, "-d", Path("file/sub").string()},
       1,
       "",
       "spihost: " + Path("file/sub").string() + ": cannot be made: Not a directory\n"},
  };
  // Cases run one after another in the same scratch folder, so the state each one leaves must not
  // leak into the next.
  for (const auto& c : cases) {
    // A folder left by an earlier successful case would wrongly fail the status-2 check below, so
    // it is removed first.
    fs::remove_all(Path("out"));
    const RunResult run = Spi(c.arguments);
    std::string line;
    // The arguments are joined into one line that names the failing case in each message.
    for (const std::string& argument : c.arguments) {
      line += " " + argument;
    }
    EXPECT_EQ(run.status, c.status) << line << "\n" << run.err;
    // This is a prefix match. An empty expected out matches any stdout, so the error cases pin
    // only stderr and the status.
    EXPECT_EQ(FirstLine(run.out).substr(0, c.out.size()), c.out) << line;
    EXPECT_EQ(run.err, c.err) << line;
    // A usage mistake must be caught before any work, and an out folder would show that a
    // conversion began.
    if (c.status == 2) {
      EXPECT_FALSE(fs::exists(Path("out"))) << line << ": something was started";
    }
  }
}

// A module of a kind no worker here runs, or no module at all, is one line before anything
// starts; so is a 64-bit Windows module whose Wine prefix is 32-bit.
TEST_F(SpihostCommandLine, SaysWhichModulesHaveNoWorkerHere) {
  using module_headers::Elf;
  using module_headers::Pe;
  // Each module file is only a header, enough for its kind to be told. No worker is expected to
  // load it.
  WriteBytes(Path("arm.spha"), Pe(module_headers::kPeArm64));
  WriteBytes(Path("arm.so"), Elf(2, module_headers::kElfAarch64));
  WriteBytes(Path("dos.exe"), Bytes{'M', 'Z', 0, 0});
  WriteBytes(Path("wide.sph"), Pe(module_headers::kPeAmd64));
  // This gives the workers folder a Windows worker. The ARM64 and 64-bit cases are then refused
  // for the module's kind, not for a missing folder.
  WriteBytes(Path("workers/spihost.exe"), Bytes{'M', 'Z'});
  // The registry line marks this prefix as 32-bit, which the 64-bit module case must catch.
  WriteBytes(Path("prefix32/system.reg"),
             Bytes{'#', 'a', 'r', 'c', 'h', '=', 'w', 'i', 'n', '3', '2', '\n'});
  const struct {
    std::string module;
    std::string line;
  } cases[] = {
      {"arm.spha", "an ARM64 Windows module: no worker for it on this machine"},
      {"arm.so", "a 64-bit ARM Linux module: no worker for it on this machine"},
      {"dos.exe", "no module: an MS-DOS header cut short"},
      {"file", "no module: neither a Windows (PE) nor a Linux (ELF) one"},
      {"wide.sph", "a 64-bit Windows module needs a 64-bit Wine prefix, and " +
                       Path("prefix32").string() + " is 32-bit: name another with WINEPREFIX"},
  };
  // WINEPREFIX is set only in the child's environment, so the test's own environment stays as it
  // was.
  Launch prefix32;
  prefix32.environment = {"WINEPREFIX=" + Path("prefix32").string()};
  // Every module is tried under all three commands. The refusal must come the same way before
  // info, probe or convert does any work.
  const std::vector<std::string> commands[] = {
      {"info"},
      {"probe", Path("a.pac").string()},
      {"convert", Path("a.pac").string(), "-d", Path("out").string()},
  };
  for (const auto& c : cases) {
    for (const std::vector<std::string>& command : commands) {
      // The wine given is /bin/true, which exits at once and does nothing, so no real Wine is
      // needed to reach the refusal.
      std::vector<std::string> arguments = {"--module",
                                            Path(c.module).string(),
                                            "--windows-workers",
                                            Path("workers").string(),
                                            "--wine",
                                            "/bin/true"};
      arguments.insert(arguments.end(), command.begin(), command.end());
      const RunResult run = Spi(arguments, How::kPiped, prefix32);
      EXPECT_EQ(run.status, 1) << c.module << " " << command[0];
      // All of stderr must be exactly this single line, the module's path followed by its reason.
      EXPECT_EQ(run.err, "spihost: " + Path(c.module).string() + ": " + c.line + "\n")
          << command[0];
      // Even convert must not create its output folder for a module it refuses.
      EXPECT_FALSE(fs::exists(Path("out"))) << c.module << " " << command[0];
    }
  }
}

TEST_F(SpihostCommandLine, HelpFitsIn80ColumnsAndSaysEachDefault) {
  std::string all;
  // The empty name stands for the top-level help, which is asked for with --help alone.
  for (const char* command : {"", "info", "probe", "convert"}) {
    const RunResult help = Spi(*command == 0 ? std::vector<std::string>{"--help"}
                                             : std::vector<std::string>{command, "--help"});
    EXPECT_EQ(help.status, 0) << command;
    for (const std::string& line : Lines(help.out)) {
      EXPECT_LE(line.size(), 80u) << command << ": " << line;
    }
    all += help.out;
  }
  // As one paragraph: the help wraps its sentences.
  for (size_t at; (at = all.find_first_of("\n", 0)) != std::string::npos;) {
    const size_t end = all.find_first_not_of(" \n", at);
    all.replace(at, end - at, " ");
  }
  // Each phrase must appear somewhere in the help of the four commands taken together.
  for (const char* said : {"indexed with its palette", "RGBA", "as the plug-in handed it over",
                           "(default: 2)", "(default: 60)", "(default: one per core)",
                           "(default: png with -d", "(default: the one beside"}) {
    EXPECT_NE(all.find(said), std::string::npos) << said;
  }
}

// -q: failures alone; the default: a line per picture written and the summary too; -v: a line
// per file the module does not serve too.
TEST_F(SpihostCommandLine, SaysAsMuchAsItIsAsked) {
  // The four inputs give two pictures converted, one file not served and one failure. Their counts
  // are pinned in the summary line checked below.
  WriteBytes(Path("in/a.pac"), pac_writer::EncodePatternedPac(3, 2));
  WriteBytes(Path("in/b.pac"), pac_writer::EncodePatternedPac(2, 2));
  WriteBytes(Path("in/notes.txt"), Bytes(50, 'n'));
  // A width of 0xFFFFFFFF in an otherwise valid file makes this the one picture that fails.
  WriteBytes(Path("in/bad.pac"),
             pac_writer::WithDimensions(pac_writer::EncodePatternedPac(4, 4), 0xFFFFFFFF, 4));
  const struct {
    const char* level;
    size_t lines;  // on stdout
  } cases[] = {{"-q", 0}, {"--quiet", 0}, {nullptr, 3}, {"-v", 4}, {"--verbose", 4}};
  for (const auto& c : cases) {
    std::vector<std::string> arguments = {"convert", Path("in").string(), "-d",
                                          Path("out").string()};
    if (c.level != nullptr) {
      arguments.push_back(c.level);
    }
    const RunResult run = Spi(arguments);
    const std::string level = c.level != nullptr ? c.level : "the default";
    // One picture failed, so the status is 1 at every level of reporting.
    EXPECT_EQ(run.status, 1) << level;
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), c.lines) << level << ":\n" << run.out;
    if (c.lines > 0) {
      // The summary must be the last line of stdout wherever any lines are printed.
      EXPECT_EQ(lines.back().rfind("converted 2, not served 1, failed 1 in ", 0), 0u) << level;
    }
    // The failure is said on stderr at each level, -q included, as a single line.
    EXPECT_EQ(Lines(run.err).size(), 1u) << level << ": " << run.err;
  }
}

TEST_F(SpihostCommandLine, FailsWhenStdoutCannotBeWritten) {
  Launch full;
  // Writes to /dev/full fail with ENOSPC, which must become a write error and status 1.
  full.stdout_file = "/dev/full";
  const RunResult run =
      Spi({"convert", Path("a.pac").string(), "-d", Path("out").string()}, How::kPiped, full);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "spihost: write error: No space left on device\n");
  // The picture is still written even though the report of it could not be.
  EXPECT_TRUE(fs::exists(Path("out/a.png")));
  // Even --version, which does nothing else, must fail rather than lose its output without a word.
  const RunResult version = Spi({"--version"}, How::kPiped, full);
  EXPECT_EQ(version.status, 1);
  EXPECT_EQ(version.err, "spihost: write error: No space left on device\n");
}

// A reader that has gone ("spihost info | head" once head has ended) is no error to say: spihost
// ends as ls does then, by SIGPIPE, once the pictures asked for are written.
TEST_F(SpihostCommandLine, EndsQuietlyWhenItsReaderHasGone) {
  // Help, info and a conversion each write to stdout after their reader has already gone.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--help"}, std::vector<std::string>{"info"},
        std::vector<std::string>{"convert", Path("a.pac").string(), "-d", Path("out").string()}}) {
    const RunResult run = Spi(arguments, How::kReaderGone);
    // The status expected is 128 plus SIGPIPE, as for a process ended by that signal.
    EXPECT_EQ(run.status, 128 + SIGPIPE) << arguments[0];
    EXPECT_EQ(run.err, "") << arguments[0];
  }
  // The picture asked for is written before the closed pipe ends the run.
  EXPECT_TRUE(fs::exists(Path("out/a.png")));
}

}  // namespace
