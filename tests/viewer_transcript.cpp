// A host that calls the module exactly as today's viewers do, and only so: GetPluginInfo walked
// from 2 upward into a 256-unit buffer, IsSupported on the 2 KiB buffer viewers pass,
// GetPictureInfo into a record pre-filled with 0x7F, GetPicture with each block's size taken as a
// viewer takes it (LocalSize on Windows; on POSIX from the info block). Each answer is
// checked against the oracle, and all of them are written as a transcript that must equal the
// one given: native and 64-bit Windows hosts share one transcript, 32-bit hosts have their own.
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "loader/dib.h"
#include "loader/little_endian.h"
#include "testing/blocks.h"
#include "testing/files.h"
#include "testing/module_under_test.h"
#include "testing/oracle.h"
#include "testing/pac_writer.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

using module_under_test::Names;
using named_calls::NamedCalls;
using oracle::Bytes;

// One case run through every entry point: label names it in the transcript, suffix ends the
// scratch file's name and content is the file's bytes.
struct Picture {
  const char* label;
  std::string suffix;
  Bytes content;
  // main skips such a picture under the ANSI entry points.
  bool needs_unicode = false;  // no ANSI code page spells the name whole
};

std::vector<Picture> Pictures() {
  // One 5 x 3 file is the source of the cut, the header-only, the bitmap and the wide-row cases.
  const Bytes pac = pac_writer::EncodePatternedPac(5, 3);
  // Dropping the first oracle::kPrefixSize bytes leaves what follows the prefix: the "plain
  // bitmap" case.
  Bytes bitmap(pac.begin() + oracle::kPrefixSize, pac.end());
  // The transcript lists the pictures in this order, so reordering or adding one changes the
  // expected transcript too.
  return {
      {"2x2", ".pac", pac_writer::EncodePatternedPac(2, 2)},
      {"5x3 cut short", ".pac", pac_writer::Prefix(pac, pac.size() - 7)},
      {"header only", ".pac", pac_writer::Prefix(pac, 34)},
      {"empty", ".pac", {}},
      {"plain bitmap", ".bmp", bitmap},
      {"row beyond 32 bits", ".pac", pac_writer::WithDimensions(pac, 715827882, 1)},
      {"unicode name", u8"-写真の絵-🖼.pac", pac_writer::EncodePatternedPac(7, 2), true},
  };
}

// Two lowercase digits per byte, e.g. {0x0A, 0xFF} gives "0aff"; no bytes give "".
std::string Hex(const Bytes& bytes) {
  std::string text;
  char digits[3];
  for (uint8_t byte : bytes) {
    // sizeof digits is 3: two digits and the terminating zero.
    std::snprintf(digits, sizeof digits, "%02x", byte);
    text += digits;
  }
  return text;
}

// FNV-1a: a short fingerprint of a pixel block for the transcript.
uint32_t Fingerprint(const Bytes& bytes) {
  // The 32-bit FNV offset basis and prime; the product wraps modulo 2^32 as uint32_t arithmetic.
  uint32_t hash = 2166136261u;
  for (uint8_t byte : bytes) {
    hash = (hash ^ byte) * 16777619u;
  }
  return hash;
}

// Collects every line of the run; a failed check is counted and also written as a line, so it also
// makes the transcript differ from the expected one.
class Transcript {
 public:
  template <typename... Parts>
  void Line(const Parts&... parts) {
    ((text_ << parts), ...);
    text_ << '\n';
  }
  void Check(bool holds, const std::string& what) {
    if (!holds) {
      ++mismatches_;
      Line("MISMATCH: ", what);
    }
  }
  std::string text() const { return text_.str(); }
  int mismatches() const { return mismatches_; }

 private:
  std::ostringstream text_;
  int mismatches_ = 0;
};

// Walks upward from 2 until a call answers 0; that last call is recorded too, and nothing bounds
// the walk but the module's 0.
void WalkPluginInfo(Names names, Transcript& transcript) {
  for (int32_t number = 2;; ++number) {
    std::string text;
    int32_t length = 0;
    if (names == Names::kAnsi) {
      // Zero-filled, so text ends even where the module writes nothing.
      char buffer[256] = {};
      length = module_under_test::Exports().GetPluginInfo(number, buffer, 256);
      text = buffer;
    } else {
      WideChar buffer[256] = {};
      length = module_under_test::Exports().GetPluginInfoW(number, buffer, 256);
      // Each unit is cut to its low byte, one char per unit, so the length check below compares
      // units.
      for (const WideChar* unit = buffer; *unit != 0; ++unit) {
        text += static_cast<char>(*unit);
      }
    }
    transcript.Line("  GetPluginInfo ", number, ": ", length, " '", text, "'");
    // The returned length must equal the characters before the first zero.
    transcript.Check(length == static_cast<int32_t>(text.size()), "information length");
    if (length == 0) {
      break;
    }
  }
}

void Probe(const NamedCalls& calls, const Picture& picture, const std::string& path,
           Transcript& transcript) {
  // head holds the bytes test_files::ViewerProbeBuffer makes of the content; its address is passed
  // as an integer, as the entry point takes it.
  const test_files::GuardedBytes head(test_files::ViewerProbeBuffer(picture.content));
  const int32_t served = calls.IsSupported(path.c_str(), reinterpret_cast<uintptr_t>(head.data()));
  transcript.Line("  IsSupported: ", served);
  transcript.Check(served == oracle::ExpectedServed(picture.content.data(), picture.content.size()),
                   "IsSupported");
}

void Describe(const NamedCalls& calls, const Picture& picture, const std::string& path,
              Transcript& transcript) {
  // Aligned so the cast to PictureInfoRecord below is valid; sized by the oracle's record size.
  alignas(PictureInfoRecord) uint8_t record[oracle::kRecordSize];
  // The 0x7F fill shows in the hex which bytes the module wrote; ExpectedRecord is given the same
  // fill, so bytes the oracle leaves must stay 0x7F.
  std::memset(record, 0x7F, sizeof record);
  const int32_t result =
      calls.GetPictureInfo(path.c_str(), 0, 0, reinterpret_cast<PictureInfoRecord*>(record));
  const Bytes received(record, record + sizeof record);
  transcript.Line("  GetPictureInfo: ", result, " record ", Hex(received));
  const auto dimensions = oracle::DimensionsOf(picture.content.data(), picture.content.size());
  // 0 where the oracle finds dimensions, 1 where it finds none.
  transcript.Check(result == (dimensions ? 0 : 1), "GetPictureInfo result");
  transcript.Check(received == oracle::ExpectedRecord(Bytes(sizeof record, 0x7F), dimensions),
                   "record");
}

// The size of each block as a viewer learns it.
size_t BlockSize(void* block, size_t size_from_header) {
#if defined(_WIN32)
  (void)size_from_header;
  return LocalSize(block);
#else
  (void)block;
  return size_from_header;
#endif
}

void Load(const NamedCalls& calls, const Picture& picture, const std::string& path,
          Transcript& transcript) {
  // The sentinel shows whether GetPicture wrote the handles; a refusal must leave both as they
  // were.
  void* info = blocks::kUntouchedHandle;
  void* pixels = blocks::kUntouchedHandle;
  const int32_t result = calls.GetPicture(path.c_str(), 0, 0, &info, &pixels, nullptr, 0);
  const std::optional<oracle::Picture> expected = oracle::ExpectedPicture(picture.content);
  if (result != 0) {
    transcript.Line("  GetPicture: ", result);
    transcript.Check(
        !expected && info == blocks::kUntouchedHandle && pixels == blocks::kUntouchedHandle,
        "GetPicture refusal");
    return;
  }
  const auto* header = static_cast<const uint8_t*>(info);
  // The row stride comes from the width at offset 4 of the info block, and the pixel size from it
  // times the height at offset 8.
  const auto stride = static_cast<size_t>(dib::RowStride(little_endian::LoadSigned32(header + 4)));
  // On POSIX this is the constant itself, so the info size check tests the module's block only on
  // Windows.
  const size_t info_size = BlockSize(info, dib::kInfoHeaderSize);
  const size_t pixel_size =
      BlockSize(pixels, stride * static_cast<size_t>(little_endian::LoadSigned32(header + 8)));
  const oracle::Picture received = blocks::TakeBlocks(info, pixels, pixel_size);
  transcript.Line("  GetPicture: 0 info ", info_size, " bytes ", Hex(received.info), ", pixels ",
                  pixel_size, " bytes, fingerprint ", Fingerprint(received.pixels));
  transcript.Check(expected && info_size == oracle::kInfoHeaderSize &&
                       received.info == expected->info && received.pixels == expected->pixels,
                   "GetPicture blocks");
}

}  // namespace

int main(int argc, char** argv) {
  // Exit codes: 2 for usage, 1 for a differing transcript or any mismatch.
  if (argc != 2) {
    std::fprintf(stderr, "usage: viewer_transcript EXPECTED\n");
    return 2;
  }
  Transcript transcript;
  // ANSI first, then Unicode; each gets its own heading and plug-in information walk.
  for (Names names : {Names::kAnsi, Names::kUnicode}) {
    transcript.Line(named_calls::NameOf(names), " entry points");
    WalkPluginInfo(names, transcript);
    const NamedCalls calls = module_under_test::Calls(names);
    for (const Picture& picture : Pictures()) {
      if (names == Names::kAnsi && picture.needs_unicode) {
        continue;  // viewers open such names through the Unicode entry points
      }
      transcript.Line(" ", picture.label, " (", picture.content.size(), " bytes)");
      // A fresh scratch file per picture, its name ending with the picture's suffix.
      const test_files::ScratchFile file(picture.content, picture.suffix);
      Probe(calls, picture, file.path(), transcript);
      Describe(calls, picture, file.path(), transcript);
      Load(calls, picture, file.path(), transcript);
    }
  }
  const std::string received = transcript.text();
  // Printed before the comparison, so a differing run still shows what it wrote.
  std::fputs(received.c_str(), stdout);
  const oracle::Bytes expected = test_files::ReadFileBytes(argv[1]);
  // Compared byte for byte, line endings included.
  if (std::string(expected.begin(), expected.end()) != received) {
    std::fprintf(stderr, "the transcript differs from %s\n", argv[1]);
    return 1;
  }
  // A run passes only with the same transcript and no mismatch.
  return transcript.mismatches() == 0 ? 0 : 1;
}
