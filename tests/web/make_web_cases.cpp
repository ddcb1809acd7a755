// Writes the files the browser package and page are tested with, each beside what the oracle says
// a reader that shows pictures must give for it, for the JavaScript tests to read:
//   NAME.pac      the file
//   NAME.rgba     its picture as red, green, blue, alpha (255) quadruples, rows top first; only
//                 for a file that is shown
//   cases.json    [{"name", "file", "width", "height", "shown"}, ...]: width and height as the
//                 header holds them (signed), where it holds them
// The files: those every reader that shows pictures is tested with, a padded row, a large picture
// whole and cut, one wider than browsers show, a small picture cut at every length from its
// dimensions on, the samples, and the dimensions no picture can have. A picture without pixels (a
// width or height of 0) is no picture to show.
//   make_web_cases SAMPLES_FOLDER OUTPUT_FOLDER
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "testing/files.h"
#include "testing/pac_writer.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

struct Case {
  std::string name;
  Bytes file;
};

std::vector<Case> Cases(const fs::path& samples) {
  std::vector<Case> cases;
  int shown = 0;
  for (const Bytes& file : pac_writer::PicturesToShow()) {
    cases.push_back({"shown-" + std::to_string(++shown), file});
  }
  cases.push_back({"padded-rows", pac_writer::EncodePatternedPac(90, 3)});
  // Beyond a mebibyte of RGBA, which the package decodes in a memory of the picture's own.
  const Bytes large = pac_writer::EncodePatternedPac(700, 400);
  cases.push_back({"large", large});
  cases.push_back({"large-cut", pac_writer::CutTo(large, large.size() / 2 + 1)});
  // Wider than a browser's canvas may be (65535 pixels in Chromium).
  cases.push_back({"wide", pac_writer::EncodePatternedPac(70000, 1)});
  const Bytes small = pac_writer::EncodePatternedPac(3, 2);
  for (size_t size = oracle::kDimensionsEnd; size < small.size(); ++size) {
    cases.push_back({"cut-" + std::to_string(size), pac_writer::CutTo(small, size)});
  }
  std::vector<fs::path> sample_paths(fs::directory_iterator(samples), {});
  std::sort(sample_paths.begin(), sample_paths.end());
  for (const fs::path& path : sample_paths) {
    cases.push_back({path.stem().string(), test_files::ReadFileBytes(path.string())});
  }
  const Bytes picture = pac_writer::EncodePatternedPac(4, 4);
  int hostile = 0;
  for (const oracle::HostileDimensions& dimensions : oracle::kHostileDimensions) {
    cases.push_back({"hostile-" + std::to_string(++hostile),
                     pac_writer::WithDimensions(picture, dimensions.width, dimensions.height)});
  }
  cases.push_back({"no-columns", pac_writer::WithDimensions(picture, 0, 4)});
  cases.push_back({"no-rows", pac_writer::WithDimensions(picture, 4, 0)});
  return cases;
}

// The oracle's picture as RGBA, or none where no picture is shown.
std::optional<Bytes> ExpectedRgba(const Bytes& file) {
  const std::optional<Bytes> rgb = oracle::ExpectedRgb(file);
  if (!rgb || rgb->empty()) {
    return std::nullopt;
  }
  return oracle::RgbToRgba(*rgb);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_web_cases SAMPLES_FOLDER OUTPUT_FOLDER\n");
    return 2;
  }
  const fs::path output = argv[2];
  fs::create_directories(output);
  std::string manifest = "[\n";
  for (const Case& c : Cases(argv[1])) {
    const std::optional<oracle::Dimensions> size =
        oracle::DimensionsOf(c.file.data(), c.file.size());
    const std::optional<Bytes> rgba = ExpectedRgba(c.file);
    test_files::WriteFileBytes((output / (c.name + ".pac")).string(), c.file);
    if (rgba) {
      test_files::WriteFileBytes((output / (c.name + ".rgba")).string(), *rgba);
    }
    manifest += std::string(manifest.size() > 2 ? ",\n" : "") + "  {\"name\": \"" + c.name +
                "\", \"file\": \"" + c.name +
                ".pac\", \"width\": " + (size ? std::to_string(size->width) : "null") +
                ", \"height\": " + (size ? std::to_string(size->height) : "null") +
                ", \"shown\": " + (rgba ? "true" : "false") + "}";
  }
  manifest += "\n]\n";
  test_files::WriteFileBytes((output / "cases.json").string(),
                             Bytes(manifest.begin(), manifest.end()));
  return 0;
}
