// spihost against what another user of the output folder, a plug-in and a file name can do: each
// costs at most one picture, touches no file nobody named, and never passes for success.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "testing/pac_writer.h"
#include "tests/spihost_runner.h"

namespace {

namespace fs = std::filesystem;
using spihost_runner::Bytes;
using spihost_runner::Decode;
using spihost_runner::ExpectedRgb;
using spihost_runner::How;
using spihost_runner::Launch;
using spihost_runner::Lines;
using spihost_runner::ProcessesMentioning;
using spihost_runner::ReadBytes;
using spihost_runner::RunResult;
using spihost_runner::Spihost;
using spihost_runner::SpihostLines;
using spihost_runner::SpihostWithOtherPlugIns;
using spihost_runner::WriteBytes;

// The names in a folder that spihost's temporary files take.
std::vector<std::string> Temporaries(const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.path().filename().string().rfind(".spihost-", 0) == 0) {
      found.push_back(entry.path().string());
    }
  }
  return found;
}

// Waits up to a generous bound for no process to mention text; what still does.
std::vector<std::string> ProcessesLeft(const std::string& text) {
  for (int wait = 0; wait < 100 && !ProcessesMentioning(text).empty(); ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return ProcessesMentioning(text);
}

// Links planted by another user of the output folder: at the output's own name (neither
// followed nor replaced: only a regular file is), in place of a folder below it, and at the
// temporary names an earlier spihost used for the next few hundred process ids.
TEST_F(Spihost, WritesThroughNoLinkPlantedInTheOutputFolder) {
  const Bytes a = pac_writer::EncodePatternedPac(4, 3);
  WriteBytes(Path("in/a.pac"), a);
  WriteBytes(Path("in/sub/b.pac"), pac_writer::EncodePatternedPac(2, 2));
  WriteBytes(Path("elsewhere/victim.txt"), Bytes{'v'});
  fs::create_directories(Path("out"));
  fs::create_symlink(Path("elsewhere/victim.txt"), Path("out/a.png"));
  fs::create_directory_symlink(Path("elsewhere"), Path("out/sub"));
  for (pid_t pid = getpid(); pid < getpid() + 300; ++pid) {
    fs::create_symlink(Path("elsewhere/victim.txt"),
                       Path("out/a.png.partial-" + std::to_string(pid)));
  }

  const RunResult run = Spi({"convert", Path("in").string(), "-d", Path("out").string()});
  EXPECT_EQ(run.status, 1);
  std::vector<std::string> lines = SpihostLines(run.err);
  std::sort(lines.begin(), lines.end());  // the two pictures fail in either order
  EXPECT_EQ(lines,
            (std::vector<std::string>{
                "spihost: " + Path("in/a.pac").string() + ": " + Path("out/a.png").string() +
                    " is a link, which spihost does not replace",
                "spihost: " + Path("in/sub/b.pac").string() + ": " + Path("out/sub").string() +
                    ": a link where a folder should be, which spihost does not follow"}));
  EXPECT_TRUE(fs::is_symlink(Path("out/a.png")));
  EXPECT_EQ(ReadBytes(Path("elsewhere/victim.txt")), Bytes{'v'});
  EXPECT_EQ(std::distance(fs::directory_iterator(Path("elsewhere")), fs::directory_iterator()), 1);
  EXPECT_EQ(Temporaries(Path("out")), std::vector<std::string>());
}

// Inputs that would be written to one output fail, each with a line naming the others and the
// output, before any picture is converted and alike at any -j; a file reached twice is one job.
TEST_F(Spihost, FailsInputsThatShareAnOutputAndConvertsAFileReachedTwiceOnce) {
  const Bytes picture = pac_writer::EncodePatternedPac(3, 3);
  for (const char* name :
       {"col/pic.pac", "col/pic.PAC", "col/pic", "col/other.pac", "x/a.pac", "y/a.pac"}) {
    WriteBytes(Path(name), picture);
  }
  const std::string col = Path("col").string();
  std::vector<std::string> first_lines;
  for (const char* jobs : {"1", "4"}) {
    const fs::path out = Path(std::string("out") + jobs);
    const RunResult run = Spi({"convert", col, "-d", out.string(), "-j", jobs});
    EXPECT_EQ(run.status, 1) << jobs;
    const std::string output = (out / "pic.png").string();
    const std::string hint = "; --keep-extension keeps each input's extension in its output's name";
    std::vector<std::string> lines = SpihostLines(run.err);
    std::vector<std::string> expected = {
        "spihost: " + col + "/pic: not converted, as " + col + "/pic.PAC and " + col +
            "/pic.pac would also be written to " + output + hint,
        "spihost: " + col + "/pic.PAC: not converted, as " + col + "/pic and " + col +
            "/pic.pac would also be written to " + output + hint,
        "spihost: " + col + "/pic.pac: not converted, as " + col + "/pic and " + col +
            "/pic.PAC would also be written to " + output + hint};
    std::sort(lines.begin(), lines.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines, expected) << jobs;
    EXPECT_FALSE(fs::exists(out / "pic.png")) << jobs;
    EXPECT_EQ(Decode(out / "other.png", 3, 3), ExpectedRgb(picture, 3, 3)) << jobs;
    EXPECT_NE(run.out.find("converted 1, not served 0, failed 3 in "), std::string::npos)
        << run.out;
  }

  const RunResult named = Spi(
      {"convert", Path("x/a.pac").string(), Path("y/a.pac").string(), "-d", Path("both").string()});
  EXPECT_EQ(named.status, 1);
  EXPECT_EQ(SpihostLines(named.err).size(), 2u) << named.err;
  EXPECT_NE(named.err.find("x/a.pac: not converted, as " + Path("y/a.pac").string() +
                           " would also be written to " + Path("both/a.png").string()),
            std::string::npos)
      << named.err;
  EXPECT_FALSE(fs::exists(Path("both/a.png")));

  const RunResult twice = Spi({"convert", Path("x").string(), Path("x/a.pac").string(),
                               Path("x").string(), "-d", Path("once").string()});
  EXPECT_EQ(twice.status, 0) << twice.err;
  EXPECT_NE(twice.out.find("converted 1, not served 0, failed 0 in "), std::string::npos)
      << twice.out;
}

// A SIGINT that reaches one worker, not spihost: that picture fails, its worker is replaced, and
// the pictures after it are converted.
TEST_F(SpihostWithOtherPlugIns, FailsAPictureWhoseWorkerIsInterruptedFromOutside) {
  TestPicture("in/a.test", "picture 0 3 3\n");
  TestPicture("in/b.test", "picture 0 3 3 signal-self\n");
  TestPicture("in/c.test", "picture 0 4 2\n");
  const RunResult run = Spi({"--module", TEST_PLUGIN_PATH, "convert", Path("in").string(), "-d",
                             Path("out").string(), "-j", "1"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(SpihostLines(run.err),
            std::vector<std::string>{"spihost: " + Path("in/b.test").string() +
                                     ": its worker was ended by signal 2 (Interrupt)"});
  EXPECT_NE(run.out.find("converted 2, not served 0, failed 1 in "), std::string::npos) << run.out;
  EXPECT_EQ(Decode(Path("out/c.png"), 4, 2).size(), 24u);
}

// Started by cron or a service manager, with standard input, output or error closed: the
// pictures are converted; what cannot be printed on a closed stdout makes the exit status 1,
// with a line on stderr where stderr is open.
TEST_F(Spihost, ConvertsWithStandardDescriptorsClosed) {
  const Bytes picture = pac_writer::EncodePatternedPac(5, 4);
  WriteBytes(Path("in/a.pac"), picture);
  const struct {
    std::vector<int> closed;
    int status;
    std::string err;
  } cases[] = {
      {{0}, 0, ""},
      {{0, 2}, 0, ""},
      {{1}, 1, "spihost: write error: Bad file descriptor\n"},
      {{0, 1, 2}, 1, ""},
  };
  for (const auto& c : cases) {
    const std::string out = "out" + std::to_string(c.closed.size()) + std::to_string(c.closed[0]);
    Launch launch;
    launch.closed = c.closed;
    const RunResult run =
        Spi({"convert", Path("in").string(), "-d", Path(out).string()}, How::kPiped, launch);
    EXPECT_EQ(run.status, c.status) << out << ": " << run.err;
    EXPECT_EQ(run.err, c.err) << out;
    EXPECT_EQ(Decode(Path(out + "/a.png"), 5, 4), ExpectedRgb(picture, 5, 4)) << out;
  }
}

// A plug-in that starts a program in the background: spihost waits for it neither between
// pictures nor at a time limit (the program would then have lived its 20 s, and said so), and
// the program ends with its worker.
TEST_F(SpihostWithOtherPlugIns, WaitsForNoProgramAPlugInStarted) {
  TestPicture("in/a.test", "picture 0 3 3 background\n");
  TestPicture("in/b.test", "picture 0 3 3 hang\n");
  TestPicture("in/c.test", "picture 0 3 3\n");
  const RunResult run = Spi({"--module", TEST_PLUGIN_PATH, "convert", Path("in").string(), "-d",
                             Path("out").string(), "-j", "1", "--timeout", "2"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(
      SpihostLines(run.err),
      std::vector<std::string>{"spihost: " + Path("in/b.test").string() + ": timed out after 2 s"});
  EXPECT_NE(run.out.find("converted 2, not served 0, failed 1 in "), std::string::npos) << run.out;
  EXPECT_EQ(ProcessesLeft(Path("in").string()), std::vector<std::string>());
  EXPECT_FALSE(fs::exists(Path("in/a.test.outlived"))) << "waited for the 20 s program";
}

// Lines a plug-in prints on standard output, when loaded and while loading each picture, that
// read like a worker's answers: none passes for one.
TEST_F(SpihostWithOtherPlugIns, TakesNothingAPlugInPrintsForAnAnswer) {
  TestPicture("in/a.test", "picture 0 3 3\n");
  TestPicture("in/b.test", "picture 0 3 3 crash\n");
  Launch launch;
  launch.environment = {"LUMIVAR_TEST_PLUGIN_SAYS=ready\tspihost " LUMIVAR_VERSION
                        "\nout\t0\tfake\ndone\t0\tconverted\ndone\t1\tconverted\n"};
  const RunResult run = Spi({"--module", TEST_PLUGIN_PATH, "convert", Path("in").string(), "-d",
                             Path("out").string(), "-j", "1"},
                            How::kPiped, launch);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out.find("fake"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("converted 1, not served 0, failed 1 in "), std::string::npos) << run.out;
  // What it printed reaches stderr as spihost's own lines, escaped; nothing else of it.
  const std::vector<std::string> printed = Lines(run.err, "spihost: a worker printed: ");
  EXPECT_NE(std::find(printed.begin(), printed.end(), "spihost: a worker printed: out\\t0\\tfake"),
            printed.end())
      << run.err;
  EXPECT_EQ(run.err.find('\t'), std::string::npos) << run.err;
  const std::vector<std::string> problems = SpihostLines(run.err);
  ASSERT_EQ(problems.size(), 1u) << run.err;
  EXPECT_NE(problems[0].find("b.test: the plug-in crashed: signal 11"), std::string::npos)
      << run.err;
  EXPECT_EQ(Lines(run.err).size(), printed.size() + 1) << run.err;
}

// info and probe ask the module in a worker too: a plug-in whose information never ends, holds
// no NUL and sets the terminal's title, and one that crashes while probed.
TEST_F(SpihostWithOtherPlugIns, AsksInfoAndProbeInAWorker) {
  Launch endless;
  endless.environment = {"LUMIVAR_TEST_PLUGIN_INFO=endless"};
  const RunResult info = Spi({"--module", TEST_PLUGIN_PATH, "info"}, How::kPiped, endless);
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_EQ(Lines(info.out, "format: ").size(), 64u);  // the filters of 130 strings asked for
  EXPECT_NE(info.out.find("interface: \\x1b]0;pwned\\x07\\x1b[2J\\x1b]0;pwned"), std::string::npos)
      << info.out.substr(0, 200);
  EXPECT_NE(info.out.find("\nformats: more than these; the module was asked no further\n"),
            std::string::npos);
  EXPECT_EQ(info.out.find_first_of("\x1b\x07"), std::string::npos);

  const std::string a = TestPicture("a.test", "info 0 5 3 24\n");
  const std::string b = TestPicture("b.test", "info -1\npicture 0 3 3 crash\n");
  const std::string c = TestPicture("c.test", "info 0 2 2 8\n");
  const RunResult probe = Spi({"--module", TEST_PLUGIN_PATH, "probe", a, b, c});
  EXPECT_EQ(probe.status, 1);
  EXPECT_EQ(probe.out,
            a + ": served (by handle: yes, from memory: yes), 5 x 3, 24 bits per pixel\n" + c +
                ": served (by handle: yes, from memory: yes), 2 x 2, 8 bits per pixel\n");
  const std::vector<std::string> problems = SpihostLines(probe.err);
  ASSERT_EQ(problems.size(), 1u) << probe.err;
  EXPECT_EQ(problems[0].rfind("spihost: " + b + ": the plug-in crashed: signal 11", 0), 0u)
      << probe.err;
}

// Ended by SIGTERM, SIGHUP or SIGKILL while a plug-in hangs: the hung worker ends too. A worker's
// command line holds options only, never the pictures.
TEST_F(SpihostWithOtherPlugIns, EndsItsWorkersWhenEnded) {
  const fs::path module = Path("module-of-this-test.so");
  fs::copy_file(TEST_PLUGIN_PATH, module);
  TestPicture("in/hang.test", "picture 0 3 3 hang\n");
  const struct {
    int signal;
    int status;
  } cases[] = {{SIGTERM, 143}, {SIGHUP, 129}, {SIGKILL, 128 + SIGKILL}};
  for (const auto& c : cases) {
    std::vector<std::string> workers;
    Launch launch;
    launch.meanwhile = [&](pid_t spihost) {
      for (int wait = 0; wait < 200 && workers.empty(); ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        workers = ProcessesMentioning(module.string() + " worker convert");
      }
      kill(spihost, c.signal);
    };
    const RunResult run = Spi(
        {"--module", module.string(), "convert", Path("in").string(), "-d", Path("out").string()},
        How::kPiped, launch);
    EXPECT_EQ(run.status, c.status) << c.signal << ": " << run.err;
    ASSERT_EQ(workers.size(), 1u) << c.signal;
    EXPECT_EQ(workers[0].find(Path("in").string()), std::string::npos) << workers[0];
    EXPECT_EQ(ProcessesLeft(module.string()), std::vector<std::string>()) << c.signal;
    if (c.signal != SIGKILL) {
      // Interrupted while loading, or not started where its worker was still starting.
      EXPECT_TRUE(run.err.find("spihost: interrupted: converted 0, not served 0, failed 0, "
                               "interrupted 1, not started 0 in ") != std::string::npos ||
                  run.err.find("spihost: interrupted: converted 0, not served 0, failed 0, "
                               "interrupted 0, not started 1 in ") != std::string::npos)
          << run.err;
    }
  }
}

// A file name that holds a line end, a fake summary and terminal escapes: one line for it, with
// nothing a terminal would act on.
TEST_F(Spihost, PrintsANameAsOneHarmlessLine) {
  const std::string name = "evil\nconverted 9, not served 0, failed 0\x1b]0;title\x07";
  WriteBytes(Path("in/" + name + ".pac"), pac_writer::EncodePatternedPac(2, 2));
  const RunResult run = Spi({"convert", Path("in").string(), "-d", Path("out").string()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.find_first_of("\x1b\x07"), std::string::npos) << run.out;
  EXPECT_EQ(Lines(run.out, "converted ").size(), 1u) << run.out;
  EXPECT_NE(run.out.find("evil\\nconverted 9, not served 0, failed 0\\x1b]0;title\\x07.pac -> "),
            std::string::npos)
      << run.out;
  EXPECT_TRUE(fs::exists(Path("out/" + name + ".png")));
}

// A folder that cannot be read is a failure with its reason, not a silent gap.
TEST_F(Spihost, SaysWhichFolderCannotBeRead) {
  WriteBytes(Path("in/a.pac"), pac_writer::EncodePatternedPac(2, 2));
  WriteBytes(Path("in/locked/b.pac"), pac_writer::EncodePatternedPac(2, 2));
  fs::permissions(Path("in/locked"), fs::perms::none);
  Launch bound;
  bound.bound_by_permissions = true;
  const RunResult run =
      Spi({"convert", Path("in").string(), "-d", Path("out").string()}, How::kPiped, bound);
  fs::permissions(Path("in/locked"), fs::perms::owner_all);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(SpihostLines(run.err),
            std::vector<std::string>{"spihost: " + Path("in/locked").string() +
                                     ": cannot be read: Permission denied"});
  EXPECT_NE(run.out.find("converted 1, not served 0, failed 1 in "), std::string::npos) << run.out;
}

// Output names as long as the system allows are written; one byte more fails with the reason.
TEST_F(Spihost, ConvertsToTheLongestNameAllowed) {
  const std::string longest(251, 'n'), too_long(252, 'n');
  WriteBytes(Path("in/" + longest + ".p"), pac_writer::EncodePatternedPac(2, 2));
  WriteBytes(Path("in/" + too_long + ".p"), pac_writer::EncodePatternedPac(2, 2));
  const RunResult run = Spi({"convert", Path("in").string(), "-d", Path("out").string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(fs::exists(Path("out/" + longest + ".png")));
  EXPECT_EQ(SpihostLines(run.err),
            std::vector<std::string>{"spihost: " + Path("in/" + too_long).string() +
                                     ".p: " + Path("out/" + too_long).string() +
                                     ".png: cannot be written: File name too long"});
  EXPECT_EQ(Temporaries(Path("out")), std::vector<std::string>());
}

// A plug-in that changes the process for the pictures after it (working folder, umask, a pending
// alarm, signal dispositions, limits, a hard limit lowered for good) steers none of them: one
// worker converts every picture, by names relative to spihost's own folder, into the planned
// outputs with spihost's umask.
TEST_F(SpihostWithOtherPlugIns, LetsNoPlugInSteerTheNextPictures) {
  TestPicture("in/a.test", "picture 0 3 3 unsettle\n");
  TestPicture("in/b.test", "picture 0 3 3 slow\n");
  TestPicture("in/c.test", "picture 0 2 2 lower-hard\n");
  TestPicture("in/d.test", "picture 0 2 2\n");
  WriteBytes(Path("in/in/d.test"), Bytes{'x'});  // what a name read in the wrong folder finds
  Launch here;
  here.folder = directory_;
  const RunResult run = Spi({"--module", TEST_PLUGIN_PATH, "convert", "in", "-d", "out", "-j", "1"},
                            How::kPiped, here);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("converted 4, not served 1, failed 0 in "), std::string::npos) << run.out;
  const mode_t umask_now = umask(0);
  umask(umask_now);
  for (const char* name : {"out/a.png", "out/b.png", "out/c.png", "out/d.png"}) {
    struct stat status {};
    ASSERT_EQ(lstat(Path(name).c_str(), &status), 0) << name;
    EXPECT_EQ(status.st_mode & 0777, 0666 & ~umask_now) << name;
  }
}

// A program a plug-in starts in a session of its own, holding the worker's standard error, ends
// with its worker, and spihost does not wait for it.
TEST_F(SpihostWithOtherPlugIns, EndsWhatAPlugInStartsInASessionOfItsOwn) {
  TestPicture("in/a.test", "picture 0 3 3 session\n");
  const RunResult run = Spi(
      {"--module", TEST_PLUGIN_PATH, "convert", Path("in").string(), "-d", Path("out").string()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ProcessesLeft(Path("in").string()), std::vector<std::string>());
  EXPECT_FALSE(fs::exists(Path("in/a.test.outlived")));
}

// A plug-in that hangs while it is loaded: its worker's start is bounded by --timeout, and
// Ctrl-C ends the wait at once, the picture not started.
TEST_F(SpihostWithOtherPlugIns, BoundsAndInterruptsAWorkerThatHangsWhileLoading) {
  TestPicture("in/a.test", "picture 0 3 3\n");
  const std::vector<std::string> convert = {
      "--module", TEST_PLUGIN_PATH, "convert", Path("in").string(), "-d", Path("out").string()};
  Launch hangs;
  hangs.environment = {"LUMIVAR_TEST_PLUGIN_LOAD=hang"};
  std::vector<std::string> bounded = convert;
  bounded.insert(bounded.end(), {"--timeout", "1"});
  const RunResult timed_out = Spi(bounded, How::kPiped, hangs);
  EXPECT_EQ(timed_out.status, 1);
  EXPECT_EQ(SpihostLines(timed_out.err),
            std::vector<std::string>{"spihost: a worker did not start within 1 s (--timeout)"});

  hangs.meanwhile = [](pid_t spihost) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    kill(spihost, SIGINT);
  };
  const RunResult interrupted = Spi(convert, How::kPiped, hangs);
  EXPECT_EQ(interrupted.status, 130) << interrupted.err;
  EXPECT_NE(interrupted.err.find("interrupted 0, not started 1 in "), std::string::npos)
      << interrupted.err;
  EXPECT_EQ(ProcessesLeft(TEST_PLUGIN_PATH), std::vector<std::string>());
}

// The JSON object lines of a run, by input name: each name's outcome.
std::map<std::string, std::string> OutcomesByInput(const std::string& json) {
  std::map<std::string, std::string> outcomes;
  for (const std::string& line : Lines(json, "{\"input\": \"")) {
    const size_t name_end = line.find("\", \"output\"");
    const size_t outcome = line.find("\"outcome\": \"");
    if (name_end != std::string::npos && outcome != std::string::npos) {
      const size_t start = outcome + 12;
      EXPECT_TRUE(outcomes
                      .emplace(line.substr(11, name_end - 11),
                               line.substr(start, line.find('"', start) - start))
                      .second)
          << "two objects for one name: " << line;
    }
  }
  return outcomes;
}

// Every name met gets one outcome: other names of one file (a hard link, a link within the
// folder named) are converted under their own names; a sidecar and an earlier output beside a
// picture cost it nothing; links to folders, links leading out of the folders named, links to
// nothing and FIFOs are passed over with their reasons, and nothing they lead to is published.
TEST_F(Spihost, GivesEveryNameOneOutcome) {
  const Bytes picture = pac_writer::EncodePatternedPac(3, 2);
  WriteBytes(Path("in/a.pac"), picture);
  WriteBytes(Path("in/sub/img001.pac"), picture);
  WriteBytes(Path("in/sub/img001.xmp"), Bytes(40, 'x'));
  WriteBytes(Path("private/secret.pac"), pac_writer::EncodePatternedPac(2, 2));
  fs::create_hard_link(Path("in/a.pac"), Path("in/hard.pac"));
  fs::create_symlink("a.pac", Path("in/inside.pac"));
  fs::create_symlink(Path("private/secret.pac"), Path("in/outside.pac"));
  fs::create_directory_symlink(Path("in/sub"), Path("in/folder"));
  fs::create_symlink("nothing", Path("in/dangling.pac"));
  ASSERT_EQ(mkfifo(Path("in/fifo.pac").c_str(), 0600), 0);
  const std::string in = Path("in").string();
  for (const char* pass : {"first", "again"}) {
    // The outputs go beside the inputs: the second pass meets the first one's PNG files.
    const RunResult run = Spi({"convert", in, "-d", in, "--json", "-j", "2"});
    EXPECT_EQ(run.status, 0) << pass << ": " << run.err;
    const std::map<std::string, std::string> expected = {
        {in + "/a.pac", "converted"},           {in + "/hard.pac", "converted"},
        {in + "/inside.pac", "converted"},      {in + "/sub/img001.pac", "converted"},
        {in + "/sub/img001.xmp", "not served"}, {in + "/outside.pac", "passed over"},
        {in + "/folder", "passed over"},        {in + "/dangling.pac", "passed over"},
        {in + "/fifo.pac", "passed over"}};
    std::map<std::string, std::string> outcomes = OutcomesByInput(run.out);
    if (std::string(pass) == "again") {
      for (const char* earlier : {"/a.png", "/hard.png", "/inside.png", "/sub/img001.png"}) {
        EXPECT_EQ(outcomes[in + earlier], "not served") << earlier;
        outcomes.erase(in + earlier);
      }
    }
    EXPECT_EQ(outcomes, expected) << pass;
    EXPECT_NE(run.out.find("\"passed over\": 4, \"not started\": 0}"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("/outside.pac\", \"output\": null, \"outcome\": \"passed over\", "
                           "\"message\": \"a link leading out of the folders named"),
              std::string::npos)
        << run.out;
    for (const char* output : {"a.png", "hard.png", "inside.png", "sub/img001.png"}) {
      EXPECT_EQ(Decode(Path("in/" + std::string(output)), 3, 2), ExpectedRgb(picture, 3, 2))
          << output;
    }
    EXPECT_FALSE(fs::exists(Path("in/outside.png")));
  }
}

// A sidecar beside a picture has no output of its own: whatever lies at the picture's output name
// (a link; a file kept with --keep-existing) is the picture's outcome, and the sidecar is not
// served.
TEST_F(Spihost, JudgesOnlyThePictureByWhatLiesAtItsOutput) {
  WriteBytes(Path("in/p.pac"), pac_writer::EncodePatternedPac(3, 2));
  WriteBytes(Path("in/p.xmp"), Bytes{'x', 'm', 'p'});
  const std::string in = Path("in").string();
  fs::create_directories(Path("out"));
  fs::create_symlink("/dev/null", Path("out/p.png"));
  const RunResult linked = Spi({"convert", in, "-d", Path("out").string(), "--json"});
  EXPECT_EQ(OutcomesByInput(linked.out),
            (std::map<std::string, std::string>{{in + "/p.pac", "failed"},
                                                {in + "/p.xmp", "not served"}}));
  fs::remove(Path("out/p.png"));
  WriteBytes(Path("out/p.png"), Bytes{'m'});
  const RunResult kept =
      Spi({"convert", in, "-d", Path("out").string(), "--json", "--keep-existing"});
  EXPECT_EQ(
      OutcomesByInput(kept.out),
      (std::map<std::string, std::string>{{in + "/p.pac", "kept"}, {in + "/p.xmp", "not served"}}));
  EXPECT_EQ(ReadBytes(Path("out/p.png")), Bytes{'m'});
}

// Outputs that would meet, one as a file and one as a folder, fail both, each line naming its
// input, alike at any -j; --keep-extension gives files that share a stem outputs of their own.
TEST_F(Spihost, FindsOutputsThatMeetWhenPlanned) {
  const Bytes picture = pac_writer::EncodePatternedPac(2, 2);
  WriteBytes(Path("in/a.pac"), picture);
  WriteBytes(Path("in/a.png/b.pac"), picture);
  WriteBytes(Path("in/c.pac"), picture);
  const std::string in = Path("in").string();
  for (const char* jobs : {"1", "3"}) {
    const std::string out = Path(std::string("out") + jobs).string();
    const RunResult run = Spi({"convert", in, "-d", out, "-j", jobs});
    EXPECT_EQ(run.status, 1) << jobs;
    std::vector<std::string> lines = SpihostLines(run.err);
    std::sort(lines.begin(), lines.end());
    const std::string hint = "; --keep-extension keeps each input's extension in its output's name";
    EXPECT_EQ(
        lines,
        (std::vector<std::string>{
            "spihost: " + in + "/a.pac: not converted, as its output " + out +
                "/a.png and that of " + in + "/a.png/b.pac would lie one inside the other" + hint,
            "spihost: " + in + "/a.png/b.pac: not converted, as its output " + out +
                "/a.png/b.png and that of " + in + "/a.pac would lie one inside the other" + hint}))
        << jobs;
    EXPECT_TRUE(fs::exists(out + "/c.png"));
    EXPECT_FALSE(fs::exists(out + "/a.png"));
  }
  WriteBytes(Path("stems/pic.pac"), picture);
  WriteBytes(Path("stems/pic.PAC"), picture);
  const RunResult kept =
      Spi({"convert", Path("stems").string(), "-d", Path("kept").string(), "--keep-extension"});
  EXPECT_EQ(kept.status, 0) << kept.err;
  EXPECT_TRUE(fs::exists(Path("kept/pic.pac.png")));
  EXPECT_TRUE(fs::exists(Path("kept/pic.PAC.png")));
}

// --json ends with the totals and the exit status whatever stops the run, with an object for
// every name; a list of lines holding a NUL is refused before anything starts; two lists are
// both read; a FIFO named on the command line fails at once, unopened.
TEST_F(Spihost, AccountsForEveryNameWhateverStopsTheRun) {
  WriteBytes(Path("a.pac"), pac_writer::EncodePatternedPac(2, 2));
  WriteBytes(Path("b.pac"), pac_writer::EncodePatternedPac(2, 2));
  const std::string a = Path("a.pac").string(), b = Path("b.pac").string();
  const RunResult bad_module = Spi({"--module", Path("missing.so").string(), "convert", a, b, "-d",
                                    Path("out").string(), "--json"});
  EXPECT_EQ(bad_module.status, 1);
  EXPECT_EQ(OutcomesByInput(bad_module.out),
            (std::map<std::string, std::string>{{a, "not started"}, {b, "not started"}}));
  EXPECT_NE(bad_module.out.find("\"not started\": 2}, \"bytes\": 0, "), std::string::npos)
      << bad_module.out;
  EXPECT_NE(bad_module.out.find("\"exit status\": 1}\n"), std::string::npos) << bad_module.out;

  Launch listed;
  listed.standard_input = a + std::string(1, '\0') + b + std::string(1, '\0');
  const RunResult nul =
      Spi({"convert", "--files-from", "-", "-d", Path("out").string()}, How::kPiped, listed);
  EXPECT_EQ(nul.status, 1);
  EXPECT_EQ(SpihostLines(nul.err),
            std::vector<std::string>{"spihost: standard input: holds a NUL, as find -print0 "
                                     "writes; read such a list with -0; nothing was converted"});
  EXPECT_FALSE(fs::exists(Path("out/a.png")));

  WriteBytes(Path("first.list"), Bytes{'a', '.', 'p', 'a', 'c', '\n'});
  WriteBytes(Path("second.list"), Bytes{'b', '.', 'p', 'a', 'c', '\n'});
  Launch here;
  here.folder = directory_;
  const RunResult two =
      Spi({"convert", "--files-from", "first.list", "--files-from", "second.list", "-d", "two"},
          How::kPiped, here);
  EXPECT_EQ(two.status, 0) << two.err;
  EXPECT_TRUE(fs::exists(Path("two/a.png")));
  EXPECT_TRUE(fs::exists(Path("two/b.png")));

  ASSERT_EQ(mkfifo(Path("fifo.pac").c_str(), 0600), 0);
  const RunResult fifo =
      Spi({"convert", Path("fifo.pac").string(), "-d", Path("out").string(), "--timeout", "600"});
  EXPECT_EQ(fifo.status, 1);
  EXPECT_EQ(SpihostLines(fifo.err),
            std::vector<std::string>{"spihost: " + Path("fifo.pac").string() +
                                     ": a FIFO, which spihost does not read"});
}

// -o over what is not a regular file: a FIFO and a link to a character device are written
// through, "-" is standard output, and a folder or a link to a file is refused unchanged; no
// file is made beside any of them.
TEST_F(Spihost, WritesThroughStreamsAndReplacesOnlyRegularFiles) {
  const Bytes a = pac_writer::EncodePatternedPac(4, 3);
  WriteBytes(Path("a.pac"), a);
  WriteBytes(Path("mine.png"), Bytes{'m'});
  const std::string input = Path("a.pac").string();

  const RunResult to_stdout = Spi({"convert", input, "-o", "-", "--format", "png"});
  EXPECT_EQ(to_stdout.status, 0) << to_stdout.err;
  WriteBytes(Path("streamed.png"), Bytes(to_stdout.out.begin(), to_stdout.out.end()));
  EXPECT_EQ(Decode(Path("streamed.png"), 4, 3), ExpectedRgb(a, 4, 3));
  EXPECT_NE(to_stdout.err.find(input + " -> - (4 x 3, "), std::string::npos) << to_stdout.err;
  fs::remove(Path("streamed.png"));

  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  Bytes through_fifo;
  std::thread reader([&] { through_fifo = ReadBytes(Path("fifo")); });
  const RunResult to_fifo = Spi({"convert", input, "-o", Path("fifo").string(), "--format", "bmp"});
  reader.join();
  EXPECT_EQ(to_fifo.status, 0) << to_fifo.err;
  EXPECT_EQ(fs::status(Path("fifo")).type(), fs::file_type::fifo);
  ASSERT_GT(through_fifo.size(), 2u);
  EXPECT_EQ(std::string(through_fifo.begin(), through_fifo.begin() + 2), "BM");

  fs::create_symlink("/dev/null", Path("discard"));
  const RunResult discarded =
      Spi({"convert", input, "-o", Path("discard").string(), "--format", "png"});
  EXPECT_EQ(discarded.status, 0) << discarded.err;
  EXPECT_TRUE(fs::is_symlink(Path("discard")));

  fs::create_directories(Path("folder.png"));
  fs::create_symlink(Path("mine.png"), Path("link.png"));
  const struct {
    const char* output;
    int status;  // 2: a mistake on the command line, said before anything starts
    const char* why;
  } refused[] = {
      {"folder.png", 2, ": a folder; -o names the output file, -d DIR the folder for the outputs"},
      {"link.png", 1, " is a link, which spihost does not replace"}};
  for (const auto& c : refused) {
    const RunResult run = Spi({"convert", input, "-o", Path(c.output).string()});
    EXPECT_EQ(run.status, c.status) << c.output;
    EXPECT_EQ(SpihostLines(run.err),
              std::vector<std::string>{"spihost: " + Path(c.output).string() + c.why});
  }
  EXPECT_TRUE(fs::is_symlink(Path("link.png")));
  EXPECT_EQ(ReadBytes(Path("mine.png")), Bytes{'m'});
}

// A temporary file an earlier run left (killed outright where files cannot be made without a
// name) is removed by the next run into that folder once no run holds it; one being written is
// left alone.
TEST_F(Spihost, RemovesTheTemporaryFilesOfEarlierRuns) {
  WriteBytes(Path("a.pac"), pac_writer::EncodePatternedPac(2, 2));
  const fs::path left = Path("out/.spihost-0123456789abcdef");
  const fs::path held = Path("out/.spihost-fedcba9876543210");
  WriteBytes(left, Bytes(10, 'x'));
  WriteBytes(held, Bytes(10, 'y'));
  const auto long_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (const fs::path& file : {left, held}) {
    fs::last_write_time(file, long_ago);
  }
  const int holder = open(held.c_str(), O_RDONLY);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  const RunResult run = Spi({"convert", Path("a.pac").string(), "-d", Path("out").string()});
  EXPECT_EQ(run.status, 0) << run.err;
  close(holder);
  EXPECT_TRUE(fs::exists(held));
  EXPECT_FALSE(fs::exists(left));
}

// The system's limits cost no picture while any worker runs: with descriptors for a few workers
// only, the slots that cannot start one hand their pictures to those that could, said once.
TEST_F(Spihost, GoesOnWithTheWorkersItCouldStart) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers' own checks open files just when spihost has no descriptor left.
  GTEST_SKIP() << "AddressSanitizer and UndefinedBehaviorSanitizer need descriptors of their own";
#endif
  for (int i = 0; i < 12; ++i) {
    WriteBytes(Path("in/" + std::to_string(i) + ".pac"), pac_writer::EncodePatternedPac(3, 2));
  }
  Launch few;
  few.open_files = 20;
  const RunResult run = Spi({"convert", Path("in").string(), "-d", Path("out").string(), "-j", "8"},
                            How::kPiped, few);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("converted 12, not served 0, failed 0 in "), std::string::npos) << run.out;
  const std::vector<std::string> lines = SpihostLines(run.err);
  ASSERT_EQ(lines.size(), 1u) << run.err;
  EXPECT_NE(lines[0].find(": Too many open files; going on with the workers already running"),
            std::string::npos)
      << lines[0];
}

// A parent stopped past the time limit (Ctrl-Z, a suspended machine) while its worker finished:
// the answer that came meanwhile counts; the picture is not said to have timed out.
TEST_F(SpihostWithOtherPlugIns, TakesTheAnswersThatCameWhileItWasStopped) {
  TestPicture("in/a.test", "picture 0 3 3 slow\n");
  Launch stopped;
  stopped.meanwhile = [](pid_t spihost) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(spihost, SIGSTOP);
    std::this_thread::sleep_for(std::chrono::seconds(4));
    kill(spihost, SIGCONT);
  };
  const RunResult run = Spi({"--module", TEST_PLUGIN_PATH, "convert", Path("in").string(), "-d",
                             Path("out").string(), "--timeout", "2"},
                            How::kPiped, stopped);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(fs::exists(Path("out/a.png")));
}

// A plug-in that closes its worker's channel: that picture fails, said as what happened, not as
// a signal from outside; the next picture gets a worker of its own.
TEST_F(SpihostWithOtherPlugIns, SaysWhatHappenedWhenAPlugInBreaksItsChannel) {
  TestPicture("in/a.test", "picture 0 3 3 close-channel\n");
  TestPicture("in/b.test", "picture 0 3 3\n");
  const RunResult run = Spi({"--module", TEST_PLUGIN_PATH, "convert", Path("in").string(), "-d",
                             Path("out").string(), "-j", "1"});
  EXPECT_EQ(run.status, 1);
  const std::vector<std::string> lines = SpihostLines(run.err);
  ASSERT_EQ(lines.size(), 1u) << run.err;
  EXPECT_NE(lines[0].find("a.test: its worker "), std::string::npos) << lines[0];
  EXPECT_EQ(lines[0].find("signal"), std::string::npos) << lines[0];
  EXPECT_TRUE(fs::exists(Path("out/b.png")));
}

// --keep-existing keeps only a regular file: a dangling link planted at an output is no output of
// an earlier run, and fails its picture instead of passing for kept.
TEST_F(Spihost, KeepsOnlyRegularFiles) {
  WriteBytes(Path("in/a.pac"), pac_writer::EncodePatternedPac(2, 2));
  WriteBytes(Path("in/b.pac"), pac_writer::EncodePatternedPac(2, 2));
  WriteBytes(Path("out/a.png"), Bytes{'e', 'a', 'r', 'l', 'i', 'e', 'r'});
  fs::create_symlink("nowhere", Path("out/b.png"));
  const RunResult run =
      Spi({"convert", Path("in").string(), "-d", Path("out").string(), "--keep-existing"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("converted 0, not served 0, failed 1, kept 1 in "), std::string::npos)
      << run.out;
  EXPECT_EQ(SpihostLines(run.err),
            std::vector<std::string>{"spihost: " + Path("in/b.pac").string() + ": " +
                                     Path("out/b.png").string() +
                                     " is a link, which spihost does not replace"});
  EXPECT_TRUE(fs::is_symlink(Path("out/b.png")));
}

}  // namespace
