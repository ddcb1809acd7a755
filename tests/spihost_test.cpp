// spihost run as a user runs it: converting pictures and decoding the output back, and the
// messages, exit status and files it leaves when something fails.
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "loader/little_endian.h"
#include "testing/pac_writer.h"
#include "tests/spihost_runner.h"

namespace {

namespace fs = std::filesystem;
using spihost_runner::Bytes;
using spihost_runner::Decode;
using spihost_runner::ExpectedRgb;
using spihost_runner::How;
using spihost_runner::ProcessesMentioning;
using spihost_runner::ReadBytes;
using spihost_runner::ReadText;
using spihost_runner::RunResult;
using spihost_runner::Spihost;
using spihost_runner::SpihostLines;
using spihost_runner::SpihostWithOtherPlugIns;
using spihost_runner::WriteBytes;

// Runs the spihost binary through Spi, which starts it in a fresh folder per test and fails the
// test if the run changed anything there beyond its planned outputs. Each test then checks the
// exit status and the text on stdout and stderr, and decodes the written PNG or BMP files back to
// RGB to compare them with what the oracle shows for the same PAC bytes. Inputs come from
// pac_writer. The SpihostFolders fixture adds a fixed tree of inputs. SpihostWithOtherPlugIns
// loads the test plug-ins with --module and scripts each picture's behaviour in its text file.
// Status 0 means success, 1 means at least one input failed, and 130 is 128 + SIGINT after Ctrl-C.
TEST_F(Spihost, ConvertsTheSampleTheRightWayUp) {
  const fs::path sample = fs::path(SAMPLE_DIRECTORY) / "sample.pac";
  const Bytes pac = ReadBytes(sample);
  const RunResult to_png = Spi({"convert", sample.string(), "-d", directory_.string()});
  ASSERT_EQ(to_png.status, 0) << to_png.err;
  // The summary names the output by the input's stem in the -d folder, with the module's
  // dimensions, so a wrong size or name shows up here before any decoding.
  EXPECT_NE(to_png.out.find("sample.png (90 x 60"), std::string::npos) << to_png.out;
  const RunResult to_bmp = Spi({"convert", sample.string(), "-o", Path("sample.bmp").string()});
  ASSERT_EQ(to_bmp.status, 0) << to_bmp.err;

  for (const char* name : {"sample.png", "sample.bmp"}) {
    // Both formats must decode to the same pixels the oracle gives. Decode itself fails the test
    // if the file is not 90 × 60.
    const Bytes rgb = Decode(Path(name), 90, 60);
    EXPECT_EQ(rgb, ExpectedRgb(pac, 90, 60)) << name;
    // Asserted before indexing: the pixel lambda reads three bytes at an offset computed from 90 ×
    // 60, which would run past a shorter buffer.
    ASSERT_EQ(rgb.size(), 90u * 60 * 3);
    const auto pixel = [&](size_t x, size_t y) {
      // Row-major offset, top row first. For example, pixel(89, 59) starts at (59 × 90 + 89) × 3 =
      // 16197, the last three bytes of the 16200.
      const size_t at = (y * 90 + x) * 3;
      return Bytes(rgb.begin() + static_cast<ptrdiff_t>(at),
                   rgb.begin() + static_cast<ptrdiff_t>(at + 3));
    };
    // The four distinct corners catch a picture flipped in either direction. A bottom-up BMP
    // written as top-down would swap the red and blue rows.
    EXPECT_EQ(pixel(0, 0), (Bytes{255, 0, 0})) << name << ": top left is red";
    EXPECT_EQ(pixel(89, 0), (Bytes{0, 255, 0})) << name << ": top right is green";
    EXPECT_EQ(pixel(0, 59), (Bytes{0, 0, 255})) << name << ": bottom left is blue";
    EXPECT_EQ(pixel(89, 59), (Bytes{255, 255, 255})) << name << ": bottom right is white";
  }
  // The BMP holds the module's info block after a standard file header.
  const Bytes bmp = ReadBytes(Path("sample.bmp"));
  // 54 is the 14-byte file header plus the 40-byte info block. Each row of 90 × 3 = 270 bytes is
  // padded to a multiple of four, 272, and there are 60 rows.
  ASSERT_EQ(bmp.size(), 54u + 60 * 272);
  EXPECT_EQ(bmp[0], 'B');
  EXPECT_EQ(bmp[1], 'M');
  // In the BMP layout, offset 2 holds the file size, offset 10 where the pixels start, and offset
  // 14 the info block's size.
  EXPECT_EQ(little_endian::Load(&bmp[2], 4), bmp.size());
  EXPECT_EQ(bmp[10], 54);
  EXPECT_EQ(bmp[14], 40);
}

TEST_F(Spihost, ConvertsPicturesOfAnyShapeExactly) {
  const struct {
    int32_t width;
    int32_t height;
    // A non-zero cut truncates the file, so the oracle's handling of a short pixel area, where it
    // lacks bytes, must match spihost's output exactly.
    size_t cut;  // bytes missing from the end of the pixel area
  } cases[] = {{1, 1, 0}, {2, 3, 0}, {7, 3001, 0}, {333, 17, 0}, {5, 40, 301}, {64, 64, 64 * 192}};
  // The widths give every row padding a BMP can need: 1 pixel is 3 bytes plus 1, 2 is 6 plus 2, 7
  // is 21 plus 3, and 64 is 192 plus none. 3001 rows exercises a tall picture.
  for (const auto& c : cases) {
    Bytes pac = pac_writer::EncodePatternedPac(c.width, c.height);
    pac.resize(pac.size() - c.cut);
    WriteBytes(Path("in.pac"), pac);
    const std::string shape = std::to_string(c.width) + " x " + std::to_string(c.height);
    for (const char* output : {"out.png", "out.bmp"}) {
      // The same in.pac and out files are overwritten on each case. Spi allows this because -o
      // names the output, and in.pac was written by the test, not by the run.
      const RunResult run = Spi({"convert", Path("in.pac").string(), "-o", Path(output).string()});
      ASSERT_EQ(run.status, 0) << shape << ": " << run.err;
      EXPECT_EQ(Decode(Path(output), c.width, c.height), ExpectedRgb(pac, c.width, c.height))
          << shape << " " << output;
    }
  }
}

TEST_F(Spihost, DescribesAndProbes) {
  const RunResult info = Spi({"info"});
  EXPECT_EQ(info.status, 0);
  // Each field is matched with its trailing newline so that a longer value, for example "yes,
  // partly", would not pass.
  EXPECT_NE(info.out.find("interface: 00IN\n"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("description: PAC to DIB filter v1.0 by Quorel\n"), std::string::npos);
  EXPECT_NE(info.out.find("format: *.PAC (PAC)\n"), std::string::npos);
  EXPECT_NE(info.out.find("previews: not provided\n"), std::string::npos);
  EXPECT_NE(info.out.find("unicode entry points: yes\n"), std::string::npos);

  WriteBytes(Path("a.pac"), pac_writer::EncodePatternedPac(3, 2));
  WriteBytes(Path("b.txt"), Bytes(100, 'x'));
  // Probing takes several files in one run. The text file is reported as not served rather than
  // failing the run, hence status 0.
  const RunResult probe = Spi({"probe", Path("a.pac").string(), Path("b.txt").string()});
  EXPECT_EQ(probe.status, 0) << probe.err;
  EXPECT_NE(probe.out.find("a.pac: served (by handle: yes, from memory: yes), 3 x 2, 24 bits"),
            std::string::npos)
      << probe.out;
  EXPECT_NE(probe.out.find("b.txt: not served\n"), std::string::npos) << probe.out;

  // Help for a command goes to stdout with status 0, unlike usage errors, which the failure test
  // expects on stderr with a non-zero status.
  const RunResult help = Spi({"convert", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("usage: spihost [OPTIONS] convert"), std::string::npos);
}

TEST_F(Spihost, ConvertsAPictureWhoseNameNeedsUnicode) {
  const std::string name = u8"写真の絵-🖼";
  const Bytes pac = pac_writer::EncodePatternedPac(6, 5);
  WriteBytes(Path(name + ".pac"), pac);
  // Names are passed as UTF-8 bytes. The output's name must keep the stem unchanged, emoji
  // included.
  const RunResult run = Spi({"convert", Path(name + ".pac").string(), "-d", directory_.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find(name + ".png (6 x 5"), std::string::npos) << run.out;
  EXPECT_EQ(Decode(Path(name + ".png"), 6, 5), ExpectedRgb(pac, 6, 5));
}

TEST_F(Spihost, ReportsEachFailureAndLeavesNoPartialFile) {
  WriteBytes(Path("good.pac"), pac_writer::EncodePatternedPac(4, 4));
  WriteBytes(Path("text.txt"), Bytes(100, 'x'));
  const std::string old_content = "an earlier picture";
  std::ofstream(Path("kept.png")) << old_content;
  const std::vector<std::string> made = {"good.pac", "text.txt", "kept.png"};

  const struct {
    std::vector<std::string> arguments;
    std::string message;
  } cases[] = {
      {{"convert", Path("missing.pac").string(), "-o", Path("kept.png").string()},
       "missing.pac: cannot be opened"},
      {{"convert", Path("text.txt").string(), "-o", Path("kept.png").string()},
       "text.txt: not a picture this module serves"},
      {{"--module", Path("no-such-module.so").string(), "info"}, "no-such-module.so: "},
      {{"convert", Path("good.pac").string(), "-o", Path("good.pac/out.png").string()},
       "good.pac: cannot be made: "},
      {{"convert", Path("good.pac").string(), "-o", Path("good.pac").string(), "--format", "bmp"},
       "good.pac: the output would overwrite the input"},
      {{"convert", Path("good.pac").string()}, "needs -o OUT for one picture or -d DIR"},
      {{"frobnicate"}, "unknown command 'frobnicate'"},
  };
  // Each case must fail with its own message, leave no new entry in the folder (RunSpihost removes
  // its stderr file before returning, so it never counts), and keep kept.png's earlier content.
  for (const auto& c : cases) {
    const RunResult run = Spi(c.arguments);
    EXPECT_NE(run.status, 0) << c.message;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.message << "\n" << run.err;
    EXPECT_EQ(Leftovers(made), std::vector<std::string>()) << c.message;
    EXPECT_EQ(ReadText(Path("kept.png")), old_content) << c.message;
  }
  // Covers the case where the output equals the input: good.pac is a planned output there, so only
  // this comparison shows it was not overwritten.
  EXPECT_EQ(ReadBytes(Path("good.pac")), pac_writer::EncodePatternedPac(4, 4));
}

TEST_F(Spihost, ConvertsTheOtherInputsWhenOneFails) {
  WriteBytes(Path("one.pac"), pac_writer::EncodePatternedPac(4, 4));
  WriteBytes(Path("two.pac"), pac_writer::EncodePatternedPac(5, 2));
  fs::create_directories(Path("out"));
  const RunResult run =
      Spi({"convert", Path("one.pac").string(), Path("missing.pac").string(),
           Path("two.pac").string(), "-d", Path("out").string(), "--format", "bmp"});
  // One missing input makes the status 1, yet both other inputs are still converted in the same
  // run.
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("missing.pac: cannot be opened"), std::string::npos) << run.err;
  EXPECT_TRUE(fs::exists(Path("out/one.bmp")));
  EXPECT_TRUE(fs::exists(Path("out/two.bmp")));
  // Exactly two entries: any temporary file left in out would raise the count.
  EXPECT_EQ(std::distance(fs::directory_iterator(Path("out")), fs::directory_iterator()), 2);
}

// A tree as users keep pictures: served ones at several depths, files the module does not serve,
// one picture the module refuses, a link to a folder elsewhere and, inside the input, the output
// folder of an earlier run holding a picture of its own.
class SpihostFolders : public Spihost {
 protected:
  // The fixture's layout is shared by the tests below. Their expected counts, such as "not served
  // 2", follow from these eight files and the link.
  void SetUp() override {
    Spihost::SetUp();
    // broken.pac carries altered dimensions, so the module refuses it. c.PIC has an extension
    // other than .pac and is still expected to be served.
    const std::vector<std::pair<std::string, Bytes>> files = {
        {"in/a.pac", pac_writer::EncodePatternedPac(4, 3)},
        {"in/sub/b.pac", pac_writer::EncodePatternedPac(7, 2)},
        {"in/sub/deeper/c.PIC", pac_writer::EncodePatternedPac(5, 5)},
        {"in/notes.txt", Bytes(300, 'x')},
        {"in/sub/readme.md", Bytes(10, 'y')},
        {"in/sub/broken.pac",
         pac_writer::WithDimensions(pac_writer::EncodePatternedPac(4, 4), 0xFFFFFFFF, 4)},
        {"in/out/earlier.pac", pac_writer::EncodePatternedPac(2, 2)},
        {"elsewhere/linked.pac", pac_writer::EncodePatternedPac(3, 3)},
    };
    for (const auto& [name, content] : files) {
      WriteBytes(Path(name), content);
      // The original bytes are kept so that tests compare outputs with the oracle's reading of
      // exactly what was written.
      contents_[name] = content;
    }
    // The link leads out of the tree to elsewhere/linked.pac. spihost must report it and not
    // descend into it.
    fs::create_directory_symlink(Path("elsewhere"), Path("in/link"));
  }

  // The PNG files below a folder, by path relative to it.
  std::vector<std::string> PngFiles(const std::string& folder) const {
    std::vector<std::string> found;
    // A recursive_directory_iterator does not follow directory links by default, so only real
    // subfolders are listed.
    for (const auto& entry : fs::recursive_directory_iterator(Path(folder))) {
      if (entry.path().extension() == ".png") {
        found.push_back(entry.path().lexically_relative(Path(folder)).string());
      }
    }
    // Directory order is unspecified. Sorting makes the comparison with a fixed list stable.
    std::sort(found.begin(), found.end());
    return found;
  }

  std::map<std::string, Bytes> contents_;
};

TEST_F(SpihostFolders, ConvertsEveryServedPictureOfATreeIntoAMirroredTree) {
  const RunResult run =
      Spi({"convert", Path("in").string(), "-d", Path("in/out").string(), "--verbose"});
  // The single failure is broken.pac. Status 1 does not stop the other pictures being written.
  EXPECT_EQ(run.status, 1) << "the refused picture fails the run";
  EXPECT_EQ(PngFiles("in/out"),
            (std::vector<std::string>{"a.png", "sub/b.png", "sub/deeper/c.png"}));
  EXPECT_EQ(Decode(Path("in/out/a.png"), 4, 3), ExpectedRgb(contents_["in/a.pac"], 4, 3));
  EXPECT_EQ(Decode(Path("in/out/sub/b.png"), 7, 2), ExpectedRgb(contents_["in/sub/b.pac"], 7, 2));
  EXPECT_EQ(Decode(Path("in/out/sub/deeper/c.png"), 5, 5),
            ExpectedRgb(contents_["in/sub/deeper/c.PIC"], 5, 5));
  EXPECT_NE(run.err.find("broken.pac: the module could not load it"), std::string::npos) << run.err;
  // stderr carries only the one failure line. The verbose "not served" lines go to stdout instead.
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  EXPECT_NE(run.out.find("notes.txt: not served\n"), std::string::npos) << run.out;
  // The output folder in/out lies inside the input and is left out of every count. The one passed
  // over is the link, since that count stays 1 when the output is outside the tree.
  EXPECT_NE(run.out.find("converted 3, not served 2, failed 1, passed over 1 in "),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find("earlier"), std::string::npos) << "read the output folder as input";
  EXPECT_EQ(run.out.find("linked"), std::string::npos) << "followed a link to a folder";
  EXPECT_NE(run.out.find("/in/link: a link to a folder, which spihost does not follow\n"),
            std::string::npos)
      << run.out;

  // Without --verbose the files that are not served are counted but not listed. A single-picture
  // folder converts with status 0.
  const RunResult quiet =
      Spi({"convert", Path("in/sub/deeper").string(), "-d", Path("other").string()});
  EXPECT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.out.find(": not served"), std::string::npos) << "listed only with --verbose";
  EXPECT_EQ(PngFiles("other"), (std::vector<std::string>{"c.png"}));
}

TEST_F(SpihostFolders, WritesTheSameFilesWhateverTheNumberOfJobs) {
  for (int i = 0; i < 12; ++i) {
    WriteBytes(Path("in/many/p" + std::to_string(i) + ".pac"),
               pac_writer::EncodePatternedPac(31 + i, 17 + 3 * i));
  }
  // The same tree is converted with one worker and with four. Every BMP must come out byte for
  // byte the same, whatever order the workers finish in.
  const RunResult one = Spi(
      {"convert", Path("in").string(), "-d", Path("one").string(), "-j", "1", "--format", "bmp"});
  const RunResult four = Spi(
      {"convert", Path("in").string(), "-d", Path("four").string(), "-j", "4", "--format", "bmp"});
  const RunResult png = Spi(
      {"convert", Path("in").string(), "-d", Path("png").string(), "-j", "4", "--png-level", "9"});
  EXPECT_EQ(one.status, 1);
  EXPECT_EQ(four.status, 1);
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(Path("one"))) {
    if (entry.is_regular_file()) {
      const fs::path relative = entry.path().lexically_relative(Path("one"));
      names.push_back(relative.string());
      EXPECT_EQ(ReadBytes(entry.path()), ReadBytes(Path("four") / relative)) << relative;
    }
  }
  // The output is outside in, so earlier.pac is converted too. That gives a, b, c and earlier plus
  // the 12 added files, with broken.pac failing and writing nothing.
  EXPECT_EQ(names.size(), 16u) << "4 of the tree, 12 added";
  for (int i = 0; i < 12; ++i) {
    const std::string name = "many/p" + std::to_string(i);
    const Bytes pac = ReadBytes(Path("in/" + name + ".pac"));
    // The PNG run at the highest compression level need not match byte for byte, but must decode
    // to the oracle's pixels. Sizes 31 + i by 17 + 3i vary the row length with each i.
    EXPECT_EQ(Decode(Path("png/" + name + ".png"), 31 + i, 17 + 3 * i),
              ExpectedRgb(pac, 31 + i, 17 + 3 * i))
        << name;
  }
}

TEST_F(SpihostFolders, KeepsExistingOutputsWhenAsked) {
  fs::create_directories(Path("out/sub"));
  const std::string earlier = "an earlier conversion";
  // A placeholder where b.pac's output will go. --keep-existing must leave it, so the bytes stay
  // the text rather than a PNG.
  std::ofstream(Path("out/sub/b.png")) << earlier;
  const RunResult run =
      Spi({"convert", Path("in").string(), "-d", Path("out").string(), "--keep-existing"});
  // With the output outside the tree, the earlier run's picture is one to convert too.
  EXPECT_NE(run.out.find("converted 3, not served 2, failed 1, kept 1, passed over 1 in "),
            std::string::npos)
      << run.out;
  EXPECT_EQ(ReadText(Path("out/sub/b.png")), earlier);
  EXPECT_EQ(Decode(Path("out/a.png"), 4, 3), ExpectedRgb(contents_["in/a.pac"], 4, 3));

  // Without --keep-existing the same run replaces the placeholder with the real conversion of
  // b.pac.
  const RunResult replace = Spi({"convert", Path("in").string(), "-d", Path("out").string()});
  EXPECT_EQ(Decode(Path("out/sub/b.png"), 7, 2), ExpectedRgb(contents_["in/sub/b.pac"], 7, 2));
}

TEST_F(SpihostFolders, ShowsProgressOnATerminalOnly) {
  const std::string input = Path("in").string();
  const std::string on_terminal =
      Spi({"convert", input, "-d", Path("tty").string()}, How::kOnTerminal).out;
  // 8 is the sum of the summary's counts, 4 + 2 + 1 + 1: the link is counted among the files. The
  // count is 4 converted here because tty lies outside in, so earlier.pac is an input.
  EXPECT_NE(on_terminal.find("of 8 files, "), std::string::npos) << on_terminal;
  EXPECT_NE(on_terminal.find("\r"), std::string::npos) << "the status line is drawn in place";
  EXPECT_NE(on_terminal.find("converted 4, not served 2, failed 1, passed over 1 in "),
            std::string::npos);

  const std::string quiet =
      Spi({"convert", input, "-d", Path("quiet").string(), "--quiet"}, How::kOnTerminal).out;
  // On a terminal, stdout and stderr both arrive in out, so this shows --quiet hides the progress
  // line on either stream.
  EXPECT_EQ(quiet.find("files, "), std::string::npos) << quiet;

  const RunResult piped = Spi({"convert", input, "-d", Path("piped").string()});
  // Progress is drawn only on a terminal. With a pipe, stderr must not carry it, while the summary
  // still goes to stdout.
  EXPECT_EQ(piped.err.find("files, "), std::string::npos) << piped.err;
  EXPECT_NE(piped.out.find("converted 4, not served 2, failed 1, passed over 1 in "),
            std::string::npos);
}

TEST_F(Spihost, LeavesNoPartialFileWhenInterrupted) {
  // Forty large pictures converted one at a time, so that the run is still busy when Ctrl-C
  // arrives.
  for (int i = 0; i < 40; ++i) {
    WriteBytes(Path("in/p" + std::to_string(i) + ".pac"), pac_writer::EncodePatternedPac(900, 700));
  }
  // kInterruptedAfterFirstOutput sends SIGINT to spihost as soon as its first output is read.
  const RunResult run = Spi({"convert", Path("in").string(), "-d", Path("out").string(), "-j", "1"},
                            How::kInterruptedAfterFirstOutput);
  ASSERT_FALSE(run.out.empty()) << "spihost wrote nothing";
  // 130 is 128 + SIGINT (2), the status a shell shows for a job ended by Ctrl-C.
  EXPECT_EQ(run.status, 130);
  EXPECT_NE(run.err.find("spihost: interrupted: converted "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(", not started "), std::string::npos) << run.err;
  size_t outputs = 0;
  for (const auto& entry : fs::directory_iterator(Path("out"))) {
    // Every file left in out must be a finished PNG that decodes to the right pixels. A temporary
    // or half-written file fails here.
    EXPECT_EQ(entry.path().extension(), ".png") << entry.path() << " is left over";
    const std::string stem = entry.path().stem().string();
    EXPECT_EQ(Decode(entry.path(), 900, 700),
              ExpectedRgb(ReadBytes(Path("in/" + stem + ".pac")), 900, 700));
    ++outputs;
  }
  EXPECT_GE(outputs, 1u);
  // Fewer than all 40 shows the conversion stopped after the interrupt, not that it ran to the
  // end.
  EXPECT_LT(outputs, 40u) << "the run went on after Ctrl-C";
}

TEST_F(SpihostWithOtherPlugIns, ProbeSaysOnlyWhatTheModuleCanTell) {
  // Each file tells the test plug-in what to answer to the info and picture calls. The expected
  // lines below show how probe reports each kind of answer.
  const std::string not_provided = TestPicture("a.test", "info -1\npicture 0 5 3\n");
  const std::string nonsense = TestPicture("b.test", "info 0 2063966197 0 24\npicture 3\n");
  const std::string failing = TestPicture("c.test", "info 3\npicture 6\n");
  const std::string short_info = TestPicture("d.test", "info -1\npicture 0 16 16 short-info\n");

  const struct {
    std::string file;
    int status;
    std::string line;
  } cases[] = {
      {not_provided, 0,
       "a.test: served (by handle: yes, from memory: yes), 5 x 3, 24 bits per pixel (from the "
       "loaded picture; GetPictureInfo: result -1: not provided)"},
      {nonsense, 1,
       "b.test: served (by handle: yes, from memory: yes), picture information that cannot be "
       "true (2063966197 x 0, 24 bits per pixel)"},
      {failing, 1,
       "c.test: served (by handle: yes, from memory: yes), no picture information "
       "(GetPictureInfo: result 3: broken data; GetPicture: result 6: file read error)"},
      {short_info, 1,
       "d.test: served (by handle: yes, from memory: yes), the module handed over an info block "
       "of "},
  };
  // Only the first case exits with 0: its dimensions come from the loaded picture. Impossible
  // info, failing calls and a short info block each make probe fail.
  for (const auto& c : cases) {
    const RunResult run = Spi({"--module", TEST_PLUGIN_PATH, "probe", c.file});
    EXPECT_EQ(run.status, c.status) << c.file << ": " << run.err;
    EXPECT_NE(run.out.find(c.line), std::string::npos) << run.out;
  }
}

TEST_F(SpihostWithOtherPlugIns, NamesTheResultOfAFailedLoad) {
  const std::string failing = TestPicture("c.test", "picture 4\n");
  // The failing load's result number is named in the message, here 4 as out of memory, and the
  // status is 1.
  const RunResult run = Spi({"--module", TEST_PLUGIN_PATH, "convert", failing, "-d", Path("out")});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("c.test: the module could not load it (result 4: out of memory)"),
            std::string::npos)
      << run.err;
}

TEST_F(SpihostWithOtherPlugIns, SaysWhatAnArchivePlugInIsAndUsesItForNothing) {
  const RunResult info = Spi({"--module", TEST_ARCHIVE_PLUGIN_PATH, "info"});
  EXPECT_EQ(info.status, 0) << info.err;
  // info still succeeds for an archive plug-in. It names the interface and lists each input entry
  // point it lacks.
  EXPECT_NE(info.out.find("interface: 00AM (an archive plug-in, not an input plug-in)\n"),
            std::string::npos)
      << info.out;
  EXPECT_NE(info.out.find("missing entry points: GetPictureInfo, GetPicture, GetPreview, "
                          "GetPluginInfoW, IsSupportedW, GetPictureInfoW, GetPictureW, "
                          "GetPreviewW\n"),
            std::string::npos)
      << info.out;

  const std::string picture = TestPicture("a.test", "picture 0 2 2\n");
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"probe", picture},
        std::vector<std::string>{"convert", picture, "-d", Path("x").string()}}) {
    // probe and convert must both refuse the archive module with exactly one line on stderr and
    // status 1.
    const std::string& command = arguments[0];
    std::vector<std::string> line = {"--module", TEST_ARCHIVE_PLUGIN_PATH};
    line.insert(line.end(), arguments.begin(), arguments.end());
    const RunResult run = Spi(line);
    EXPECT_EQ(run.status, 1) << command;
    EXPECT_NE(run.err.find("its interface is \"00AM\" (an archive plug-in, not an input "
                           "plug-in)"),
              std::string::npos)
        << command << ": " << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
}

// A file named on its own goes below -d DIR, which is made as for a folder; the BMP holds the
// pixels as handed over and zeros where the module left its row padding as it was.
TEST_F(SpihostWithOtherPlugIns, WritesAFileBelowANewFolderWithItsPaddingZero) {
  // A single file with -d goes below the folder, which is created although it does not exist yet.
  const std::string picture = TestPicture("a.test", "picture 0 5 3\n");
  const RunResult run = Spi({"--module", TEST_PLUGIN_PATH, "convert", picture, "-d",
                             Path("new/folder").string(), "--format", "bmp"});
  ASSERT_EQ(run.status, 0) << run.err;
  const Bytes bmp = ReadBytes(Path("new/folder/a.bmp"));
  // Each row of 5 pixels is 15 bytes, padded to 16. Over 3 rows after the 54-byte header that
  // gives 54 + 48.
  ASSERT_EQ(bmp.size(), 54u + 3 * 16);
  for (size_t row = 0; row < 3; ++row) {
    // Byte 15 of each row is its padding. It must be zero whatever the module left there.
    EXPECT_EQ(Bytes(bmp.begin() + 54 + 16 * row + 15, bmp.begin() + 54 + 16 * (row + 1)),
              Bytes(1, 0))
        << "row " << row;
  }
  Bytes expected;
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 5; ++x) {
      // The test plug-in's pixels are expected as red x × 5, green y × 7 and blue x + y. For
      // example, pixel (4, 2) is (20, 14, 6).
      expected.insert(expected.end(), {static_cast<uint8_t>(x * 5), static_cast<uint8_t>(y * 7),
                                       static_cast<uint8_t>(x + y)});
    }
  }
  EXPECT_EQ(Decode(Path("new/folder/a.bmp"), 5, 3), expected);

  // A 1-bit row of 5 pixels: its last byte's 3 spare bits are zeroed too. Each row is 4 bytes
  // after the header and the 2-entry colour table.
  const std::string one_bit = TestPicture("b.test", "picture 0 5 3 bits=1\n");
  ASSERT_EQ(Spi({"--module", TEST_PLUGIN_PATH, "convert", one_bit, "-d", Path("new/folder"),
                 "--format", "bmp"})
                .status,
            0);
  const Bytes packed = ReadBytes(Path("new/folder/b.bmp"));
  // 14 + 40 header bytes, 8 bytes of colour table (2 entries × 4), then 3 rows. 5 bits round up to
  // 1 byte, padded to 4.
  ASSERT_EQ(packed.size(), 14u + 40 + 8 + 3 * 4);
  for (size_t row = 0; row < 3; ++row) {
    // 62 is 14 + 40 + 8, where the first row starts.
    const auto* bytes = &packed[62 + 4 * row];
    // The 5 pixels fill the high bits of the first byte. The low 3 bits are spare and must be
    // zero, as must the 3 padding bytes.
    EXPECT_EQ(bytes[0] & 0x07, 0) << "row " << row;
    EXPECT_EQ(Bytes(bytes + 1, bytes + 4), Bytes(3, 0)) << "row " << row;
  }
}

// Blocks shorter than the header says, and headers that cannot be true: one line naming what was
// wrong, never a read past a block (AddressSanitizer would see one).
TEST_F(SpihostWithOtherPlugIns, RefusesBitmapsItCannotRead) {
  const struct {
    const char* words;
    const char* message;
  } cases[] = {
      // A block holds what the allocator says it holds: at least what was asked for.
      {"short-pixels", "bytes of pixels where its header needs 768"},
      {"short-info", "bytes, too short for a bitmap header"},
      {"bits=8 colours=300",
       "the module handed over a colour table of 300 entries for 8-bit pixels"},
      {"bits=8 colours=200 short-table", "where its header, masks and colour table need 840"},
      {"bits=16 compression=rle8",
       "the module handed over a bitmap of 16 bits per pixel with compression 1, which spihost "
       "does not read"},
      {"bits=8 compression=rle8 top-down",
       "the module handed over a top-down bitmap with run-length encoding, which cannot be true"},
  };
  // The same 16 × 16 picture carries a different fault each time. Each must fail with status 1 and
  // one line on stderr, and no a.png is written.
  for (const auto& c : cases) {
    // 768 is 16 × 16 × 3, the pixel bytes a 24-bit picture needs with 48-byte rows and no padding.
    // 840 is 40 header bytes plus 200 colour entries × 4, and 300 entries exceed the 256 that
    // 8-bit pixels can index.
    const std::string picture =
        TestPicture("a.test", std::string("picture 0 16 16 ") + c.words + "\n");
    const RunResult run =
        Spi({"--module", TEST_PLUGIN_PATH, "convert", picture, "-d", Path("out")});
    EXPECT_EQ(run.status, 1) << c.words;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.words << ": " << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_FALSE(fs::exists(Path("out/a.png"))) << c.words;
  }
}

// Ctrl-C while a plug-in that honours the progress callback loads a picture (the plug-in itself
// presses it, at that moment): the callback asks it to stop, and nothing of that picture is
// written.
TEST_F(SpihostWithOtherPlugIns, AsksALoadingPlugInToStopOnCtrlC) {
  TestPicture("in/a.test", "picture 0 4 4\n");
  const std::string slow = TestPicture("in/b.test", "picture 0 4 4 ctrl-c\n");
  // One worker, so that one picture is loaded at a time when the plug-in presses Ctrl-C.
  const RunResult run =
      Spi({"--module", TEST_PLUGIN_PATH, "convert", Path("in"), "-d", Path("out"), "-j", "1"});
  EXPECT_EQ(run.status, 130) << run.err;
  // The plug-in leaves a file ending in .stopped when the progress callback asks it to stop. Spi's
  // change check allows that extension.
  EXPECT_TRUE(fs::exists(slow + ".stopped")) << "the plug-in was not asked to stop";
  EXPECT_TRUE(fs::exists(Path("out/a.png")));
  EXPECT_FALSE(fs::exists(Path("out/b.png")));
  // The stopped picture is neither written nor reported as a failure. The run still ends with 130
  // as for any Ctrl-C.
  EXPECT_EQ(run.err.find("b.test:"), std::string::npos) << "a stop is not a failure: " << run.err;
}

// A plug-in that crashes on one picture and hangs on another, among good ones: those two fail
// with a line each, every other picture is converted, and no worker is left running.
TEST_F(SpihostWithOtherPlugIns, SurvivesAPlugInThatCrashesOrHangs) {
  TestPicture("in/a.test", "picture 0 3 3\n");
  TestPicture("in/b.test", "picture 0 3 3 crash\n");
  TestPicture("in/c.test", "picture 0 3 3 hang\n");
  TestPicture("in/d.test", "picture 0 4 2\n");
  const RunResult run = Spi({"--module", TEST_PLUGIN_PATH, "convert", Path("in"), "-d", Path("out"),
                             "-j", "2", "--timeout", "2"});
  EXPECT_EQ(run.status, 1);
  // SpihostLines drops the lines that relay what a worker printed, such as a sanitizer's crash
  // report, leaving spihost's own messages.
  const std::vector<std::string> problems = SpihostLines(run.err);
  ASSERT_EQ(problems.size(), 2u) << run.err;
  EXPECT_NE(problems[0].find("b.test: the plug-in crashed: "), std::string::npos) << run.err;
  EXPECT_NE(problems[1].find("c.test: timed out after 2 s"), std::string::npos) << run.err;
  // Only two are written: a.png and d.png. The crashed and the timed-out picture count as
  // failures, and there is no link to pass over.
  EXPECT_NE(run.out.find("converted 2, not served 0, failed 2 in "), std::string::npos) << run.out;
  EXPECT_EQ(Decode(Path("out/a.png"), 3, 3).size(), 27u);
  // Sizes are width × height × 3: 3 × 3 gives 27, and 4 × 2 gives 24.
  EXPECT_EQ(Decode(Path("out/d.png"), 4, 2).size(), 24u);
  EXPECT_EQ(std::distance(fs::directory_iterator(Path("out")), fs::directory_iterator()), 2);
  // No process still has the input folder on its command line, so the hung worker was ended, not
  // left behind.
  EXPECT_EQ(ProcessesMentioning(Path("in").string()), std::vector<std::string>());
}

// A plug-in that keeps global state converts exactly the same pictures at any -j: each worker
// process runs it on one picture at a time.
TEST_F(SpihostWithOtherPlugIns, ConvertsWithAStatefulPlugInAlikeAtAnyJobCount) {
  for (int i = 0; i < 8; ++i) {
    TestPicture("in/p" + std::to_string(i) + ".test",
                "picture 0 " + std::to_string(3 + i) + " " + std::to_string(9 - i) + " stateful\n");
  }
  // One worker runs all eight pictures in turn. Four workers split them. The stateful plug-in must
  // give the same BMP bytes either way.
  for (const char* jobs : {"1", "4"}) {
    const RunResult run = Spi({"--module", TEST_PLUGIN_PATH, "convert", Path("in"), "-d",
                               Path(std::string("j") + jobs), "-j", jobs, "--format", "bmp"});
    EXPECT_EQ(run.status, 0) << jobs << ": " << run.err;
  }
  for (int i = 0; i < 8; ++i) {
    const std::string name = "p" + std::to_string(i) + ".bmp";
    EXPECT_EQ(ReadBytes(Path("j4/" + name)), ReadBytes(Path("j1/" + name))) << name;
    // For example, p0 is 3 × 9, so 81 bytes, and p7 is 10 × 2, so 60 bytes.
    EXPECT_EQ(Decode(Path("j4/" + name), 3 + i, 9 - i).size(), size_t(3 * (3 + i) * (9 - i)));
  }
}

// --from-memory hands the module each file's bytes, as archive viewers do: a plug-in that loads
// from memory converts as from a file; lumivar, which loads files only, is said to refuse.
TEST_F(SpihostWithOtherPlugIns, HandsTheModuleTheFilesBytesWhenAsked) {
  const std::string picture = TestPicture("a.test", "picture 0 5 3\n");
  // The test plug-in loads from memory, so the conversion succeeds and gives 5 × 3 × 3 = 45 bytes.
  const RunResult loaded = Spi({"--module", TEST_PLUGIN_PATH, "convert", picture, "-o",
                                Path("a.png").string(), "--from-memory"});
  ASSERT_EQ(loaded.status, 0) << loaded.err;
  EXPECT_EQ(Decode(Path("a.png"), 5, 3).size(), 45u);

  const std::string sample = (fs::path(SAMPLE_DIRECTORY) / "sample.pac").string();
  // The default module loads files only. Asked to load from memory, it fails with result 1, and
  // spihost writes nothing.
  const RunResult refused = Spi({"convert", sample, "-o", Path("s.png").string(), "--from-memory"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("sample.pac: the module could not load it from memory (result 1: "
                             "failed)"),
            std::string::npos)
      << refused.err;
  // Exactly one line of spihost's own, the refusal, with no second report of the same failure.
  EXPECT_EQ(SpihostLines(refused.err).size(), 1u) << refused.err;
  EXPECT_FALSE(fs::exists(Path("s.png")));
}

}  // namespace
