// An input plug-in for testing hosts, standing in for other people's plug-ins: what it answers is
// written in the file it is asked about, a text that starts with its signature line:
//   lumivar test picture
//   info RESULT [WIDTH HEIGHT DEPTH]     what GetPictureInfo returns, and the record it fills
//   picture RESULT [WIDTH HEIGHT WORD...]  what GetPicture returns, and on 0 the bitmap it hands
//                                        over
// The bitmap is 24-bit bottom-up unless words say otherwise:
//   bits=N (1, 4, 8, 16, 24, 32)  compression=rgb|rle8|rle4|bitfields|jpeg|png
//   header=N (40, 52, 56, 108, 124)  colours=N (entries in the colour table; 0 for all)
//   alpha (32 bits: an alpha channel; with bitfields and a header of 56 or more, its mask)
//   top-down (negative height)  moveable (moveable blocks on Windows)
// Pixel (x, y) from the top is red x * 5, green y * 7, blue x + y, alpha x * 17 + y * 29 (all
// modulo 256); indexed ones are (x / 3 + y) modulo the colour count, entry i of the table being
// red i * 29, green 255 - i * 7, blue i * 13. Row padding and unused bits are left as 0xEE.
// Run-length encoded bitmaps use runs, absolute runs and an early end of a row. Further words
// make it misbehave:
//   short-pixels  a pixel block half the size the header needs
//   short-info    a 16-byte info block
//   short-table   an info block without the colour table its header announces
//   ctrl-c        first presses Ctrl-C (SIGINT to the process group of the host that started
//                 the process it runs in, as a terminal sends it to the job in the foreground),
//                 then reports progress every 10 ms for up to a minute, and when the host's
//                 callback asks it to stop, returns 1 and leaves a file NAME.stopped to say so
//   crash, hang   dies of an access violation, or never returns
//   signal-self   interrupts its own process (SIGINT), as someone else's kill would
//   background    starts a program that runs for 20 s in the background, named after the file;
//                 should it live that long, it leaves a file NAME.outlived to say so
//   stateful      keeps the name in a global while it works, as many plug-ins do, so that two
//                 loads at once in one process mix pictures
//   unsettle      changes the process for the pictures after it: the working folder (to the
//                 picture's own folder), and on POSIX the umask (0), an alarm in 1 s, SIGTERM
//                 ignored and SIGALRM's default restored, and a lower soft limit of open files
//   lower-hard    lowers the hard limit of core dumps (POSIX), which no process can raise again
//   slow          takes 1.5 s
//   close-channel closes every descriptor past standard error (POSIX), its worker's channel to
//                 its host among them, then takes 2 s more
//   session       starts a program in a session of its own (POSIX) that runs for 20 s and holds
//                 standard error open; should it live that long, it leaves NAME.outlived
// Three environment variables make it misbehave wherever it is loaded:
//   LUMIVAR_TEST_PLUGIN_LOAD    "hang": never returns from being loaded
//   LUMIVAR_TEST_PLUGIN_SAYS    a text it prints on standard output when it is loaded and
//                               whenever it loads a picture
//   LUMIVAR_TEST_PLUGIN_INFO    "endless": GetPluginInfo fills the whole buffer, with no NUL and
//                               with terminal escapes, and never answers 0
#if defined(_WIN32)
#include <windows.h>
#else
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "interface/input_plugin.h"
#include "loader/little_endian.h"

#if defined(_WIN32)
#define TEST_PLUGIN_EXPORT extern "C" __declspec(dllexport)
#else
#define TEST_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

constexpr char kSignature[] = "lumivar test picture";
constexpr size_t kSignatureSize = sizeof kSignature - 1;

#if defined(TEST_PLUGIN_ARCHIVE)
constexpr const char* kInformation[] = {"00AM", "lumivar test archive plug-in", "*.TAR", "test"};
#else
constexpr const char* kInformation[] = {"00IN", "lumivar test plug-in", "*.TEST", "test"};
#endif

// Prints the text LUMIVAR_TEST_PLUGIN_SAYS holds, if any, on standard output.
void Say() {
  if (const char* text = std::getenv("LUMIVAR_TEST_PLUGIN_SAYS")) {
    std::fputs(text, stdout);
    std::fflush(stdout);
  }
}

// Says its text as soon as the module is loaded, and hangs there if asked.
bool Load() {
  Say();
  const char* load = std::getenv("LUMIVAR_TEST_PLUGIN_LOAD");
  while (load != nullptr && std::string(load) == "hang") {
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  return true;
}
const bool kLoaded = Load();

bool EndlessInformation() {
  const char* information = std::getenv("LUMIVAR_TEST_PLUGIN_INFO");
  return information != nullptr && std::string(information) == "endless";
}

}  // namespace

TEST_PLUGIN_EXPORT int32_t PLUGIN_CALL GetPluginInfo(int32_t number, char* buffer, int32_t length) {
  if (EndlessInformation() && length > 0) {
    constexpr char kTitle[] = "\033]0;pwned\007\033[2J";  // sets a terminal's title, clears it
    for (int32_t i = 0; i < length; ++i) {
      buffer[i] = kTitle[i % (sizeof kTitle - 1)];
    }
    return length;
  }
  if (number < 0 || number >= 4 || length <= 0) {
    return 0;
  }
  std::strncpy(buffer, kInformation[number], static_cast<size_t>(length) - 1);
  buffer[length - 1] = 0;
  return static_cast<int32_t>(std::strlen(buffer));
}

TEST_PLUGIN_EXPORT int32_t PLUGIN_CALL IsSupported(const char* name, uintptr_t source) {
  if (source > kLargestHandleSource) {
    return std::memcmp(reinterpret_cast<const char*>(source), kSignature, kSignatureSize) == 0;
  }
  std::ifstream file(name);
  std::string line;
  return std::getline(file, line) && line == kSignature;
}

#if !defined(TEST_PLUGIN_ARCHIVE)
namespace {

#if defined(_WIN32)
// A block holding bytes, as handles are handed over: fixed, or moveable and unlocked.
void* Hand(const std::vector<uint8_t>& bytes, bool moveable) {
  HLOCAL block = LocalAlloc(moveable ? LMEM_MOVEABLE : LMEM_FIXED, bytes.size());
  std::copy(bytes.begin(), bytes.end(), static_cast<uint8_t*>(LocalLock(block)));
  LocalUnlock(block);
  return block;
}
void PressCtrlC() {
  GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
}
void Crash() {
  *reinterpret_cast<volatile int*>(std::strtoul("0", nullptr, 10)) = 1;
}
void StartInBackground(const std::string& name) {
  const std::string command =
      "start /b cmd /c \"ping.exe -n 21 127.0.0.1 >NUL & type NUL >\"" + name + ".outlived\"\"";
  std::system(command.c_str());
}
void Unsettle(const std::string& name) {
  SetCurrentDirectoryA(name.substr(0, name.find_last_of("\\/") + 1).c_str());
}
void LowerHardLimit() {}
void CloseDescriptors() {}
void StartInSession(const std::string& name) {
  StartInBackground(name);
}
#else
void* Hand(const std::vector<uint8_t>& bytes, bool) {
  void* block = std::malloc(std::max<size_t>(bytes.size(), 1));
  std::copy(bytes.begin(), bytes.end(), static_cast<uint8_t*>(block));
  return block;
}
void PressCtrlC() {
  kill(-getpgid(getppid()), SIGINT);
}
// An access violation, as a faulty plug-in makes: under UndefinedBehaviorSanitizer too.
__attribute__((no_sanitize("undefined"))) void Crash() {
  *reinterpret_cast<volatile int*>(std::strtoul("0", nullptr, 10)) = 1;
}
void StartInBackground(const std::string& name) {
  // The shell waits for sleep rather than becoming it, so that its command line keeps the name.
  const std::string command = "sh -c 'sleep 20; : >\"$0.outlived\"' '" + name + "' &";
  if (std::system(command.c_str()) != 0) {
    std::abort();
  }
}
void Unsettle(const std::string& name) {
  if (chdir(name.substr(0, name.rfind('/') + 1).c_str()) != 0) {
    std::abort();
  }
  umask(0);
  alarm(1);
  signal(SIGTERM, SIG_IGN);
  signal(SIGALRM, SIG_DFL);
  const rlimit files = {64, 1024};
  setrlimit(RLIMIT_NOFILE, &files);
}
void CloseDescriptors() {
  for (int descriptor = 3; descriptor < 1024; ++descriptor) {
    close(descriptor);
  }
}
void LowerHardLimit() {
  rlimit core{};
  getrlimit(RLIMIT_CORE, &core);
  core.rlim_max = core.rlim_cur = 0;
  setrlimit(RLIMIT_CORE, &core);
}
void StartInSession(const std::string& name) {
  const std::string command =
      "setsid sh -c 'sleep 20; : >\"$0.outlived\"' '" + name + "' 2>&1 </dev/null &";
  if (std::system(command.c_str()) != 0) {
    std::abort();
  }
}
#endif

// The description: the named file's text, or in memory mode the length bytes at source.
std::string Description(const char* source, intptr_t length, uint32_t flag) {
  if ((flag & kInputModeMask) != kInputModeFile) {
    return std::string(source, static_cast<size_t>(length));
  }
  std::ifstream file(source, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// The numbers on the description's line that starts with key; empty when there is none.
std::istringstream Line(const std::string& description, const std::string& key) {
  std::istringstream text(description);
  std::string line;
  while (std::getline(text, line)) {
    if (line.rfind(key + " ", 0) == 0) {
      return std::istringstream(line.substr(key.size() + 1));
    }
  }
  return std::istringstream();
}

// The bitmap a picture line's words describe.
struct Kind {
  uint32_t bits = 24;
  uint32_t compression = 0;
  uint32_t header = 40;
  uint32_t colours = 0;
  bool alpha = false;
  bool top_down = false;
  bool moveable = false;
  std::string flaw;  // the word that is none of the above
};

constexpr const char* kCompressions[] = {"rgb", "rle8", "rle4", "bitfields", "jpeg", "png"};
enum Compression : uint32_t { kRgb, kRle8, kRle4, kBitfields, kJpeg, kPng };

Kind KindOf(std::istringstream& words) {
  Kind kind;
  std::string word;
  while (words >> word) {
    const size_t equals = word.find('=');
    const std::string key = word.substr(0, equals);
    const std::string value = equals == std::string::npos ? "" : word.substr(equals + 1);
    if (key == "bits") {
      kind.bits = static_cast<uint32_t>(std::stoul(value));
    } else if (key == "header") {
      kind.header = static_cast<uint32_t>(std::stoul(value));
    } else if (key == "colours") {
      kind.colours = static_cast<uint32_t>(std::stoul(value));
    } else if (key == "compression") {
      kind.compression = static_cast<uint32_t>(
          std::find(std::begin(kCompressions), std::end(kCompressions), value) -
          std::begin(kCompressions));
    } else if (word == "alpha") {
      kind.alpha = true;
    } else if (word == "top-down") {
      kind.top_down = true;
    } else if (word == "moveable") {
      kind.moveable = true;
    } else {
      kind.flaw = word;
    }
  }
  return kind;
}

void Put(std::vector<uint8_t>& bytes, size_t at, uint32_t value, size_t size = 4) {
  little_endian::Store(value, size, bytes.data() + at);
}

void Append(std::vector<uint8_t>& bytes, uint32_t value) {
  bytes.resize(bytes.size() + 4);
  Put(bytes, bytes.size() - 4, value);
}

uint32_t Colours(const Kind& kind) {
  return kind.colours != 0 ? kind.colours : uint32_t{1} << kind.bits;
}

uint8_t IndexAt(const Kind& kind, int32_t width, int32_t x, int32_t y) {
  return static_cast<uint8_t>(((x < width / 2 ? x / 4 : x * 7) + y) % Colours(kind));
}

// Red, green, blue and alpha of pixel (x, y) from the top.
struct Colour {
  uint8_t red, green, blue, alpha;
};
Colour ColourAt(int32_t x, int32_t y) {
  return {static_cast<uint8_t>(x * 5), static_cast<uint8_t>(y * 7), static_cast<uint8_t>(x + y),
          static_cast<uint8_t>(x * 17 + y * 29)};
}

// Red, green, blue and alpha masks of a bitmap with bitfields.
void Masks(const Kind& kind, uint32_t (&masks)[4]) {
  const uint32_t of16[] = {0xF800, 0x07E0, 0x001F, 0};
  const uint32_t of32[] = {0xFF0000, 0xFF00, 0xFF, kind.alpha ? 0xFF000000 : 0};
  std::copy_n(kind.bits == 16 ? of16 : of32, 4, masks);
}

std::vector<uint8_t> InfoBlock(const Kind& kind, int32_t width, int32_t height, size_t image_size) {
  std::vector<uint8_t> info(kind.header, 0);
  Put(info, 0, kind.header);
  Put(info, 4, static_cast<uint32_t>(width));
  Put(info, 8, static_cast<uint32_t>(kind.top_down ? -height : height));
  Put(info, 12, 1, 2);  // planes
  Put(info, 14, kind.bits, 2);
  Put(info, 16, kind.compression);
  Put(info, 20, static_cast<uint32_t>(image_size));
  Put(info, 32, kind.colours);
  if (kind.compression == kBitfields) {
    uint32_t masks[4];
    Masks(kind, masks);
    for (size_t i = 0; i < (kind.header >= 56 ? 4 : 3); ++i) {
      if (kind.header == 40) {
        Append(info, masks[i]);  // after the header
      } else {
        Put(info, 40 + 4 * i, masks[i]);
      }
    }
  }
  if (kind.header >= 108) {
    Put(info, 56, 0x73524742);  // colour space: sRGB
  }
  for (uint32_t i = 0; kind.bits <= 8 && i < Colours(kind); ++i) {
    Append(info,
           static_cast<uint32_t>((i * 29 % 256) << 16 | (255 - i * 7) % 256 << 8 | (i * 13 % 256)));
  }
  return info;
}

std::vector<uint8_t> Rows(const Kind& kind, int32_t width, int32_t height) {
  const size_t stride = (static_cast<size_t>(width) * kind.bits + 31) / 32 * 4;
  std::vector<uint8_t> pixels(stride * static_cast<size_t>(height), 0xEE);
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = pixels.data() + static_cast<size_t>(kind.top_down ? y : height - 1 - y) * stride;
    for (int32_t x = 0; x < width; ++x) {
      if (kind.bits <= 8) {
        const size_t bit = static_cast<size_t>(x) * kind.bits;
        const auto shift = static_cast<unsigned>(8 - kind.bits - bit % 8);
        const auto all = static_cast<uint8_t>((1u << kind.bits) - 1);
        row[bit / 8] = static_cast<uint8_t>((row[bit / 8] & ~(all << shift)) |
                                            IndexAt(kind, width, x, y) << shift);
        continue;
      }
      const Colour c = ColourAt(x, y);
      const bool five_six_five = kind.compression == kBitfields;
      const uint32_t value =
          kind.bits == 16
              ? (five_six_five ? (c.red >> 3u) << 11 | (c.green >> 2u) << 5 | c.blue >> 3u
                               : (c.red >> 3u) << 10 | (c.green >> 3u) << 5 | c.blue >> 3u)
              : uint32_t{kind.alpha ? c.alpha : uint8_t{0}} << 24 | c.red << 16u | c.green << 8u |
                    c.blue;
      little_endian::Store(value, kind.bits / 8, row + static_cast<size_t>(x) * (kind.bits / 8));
    }
  }
  return pixels;
}

// The indices run-length encoded, bottom row first: runs where indices repeat, absolute runs
// where they do not, and the third row ended halfway. 4-bit absolute runs have an even length,
// and no moves are made: Debian 12's Pillow, which the tests read these files with, misreads
// both (spihost's own tests cover them).
std::vector<uint8_t> RunLengths(const Kind& kind, int32_t width, int32_t height) {
  const bool nibbles = kind.compression == kRle4;
  std::vector<uint8_t> stream;
  for (int32_t row = 0; row < height; ++row) {
    const int32_t y = height - 1 - row;
    const auto at = [&](int32_t x) { return IndexAt(kind, width, x, y); };
    const int32_t end = row == 2 ? width / 2 : width;
    for (int32_t x = 0; x < end;) {
      int32_t run = 1;
      while (x + run < end && run < 255 && at(x + run) == at(x)) {
        ++run;
      }
      int32_t differing = 1;  // pixels up to the next repeat
      while (x + differing < end && differing < 254 && at(x + differing) != at(x + differing - 1)) {
        ++differing;
      }
      // The last of them may start a run; an absolute run holds at least 3.
      const int32_t count = nibbles ? (differing - 1) & ~1 : differing - 1;
      if (run == 1 && count >= 3) {
        stream.insert(stream.end(), {0, static_cast<uint8_t>(count)});
        for (int32_t i = 0; i < count; i += nibbles ? 2 : 1) {
          stream.push_back(nibbles ? static_cast<uint8_t>(at(x + i) << 4 | at(x + i + 1))
                                   : at(x + i));
        }
        stream.resize(stream.size() + (nibbles ? count / 2 : count) % 2, 0);
        x += count;
        continue;
      }
      stream.push_back(static_cast<uint8_t>(run));
      stream.push_back(nibbles ? static_cast<uint8_t>(at(x) << 4 | at(x)) : at(x));
      x += run;
    }
    stream.insert(stream.end(), {0, static_cast<uint8_t>(row == height - 1 ? 1 : 0)});
  }
  return stream;
}

std::vector<uint8_t> PixelBlock(const Kind& kind, int32_t width, int32_t height) {
  switch (kind.compression) {
    case kRle8:
    case kRle4:
      return RunLengths(kind, width, height);
    case kJpeg:
    case kPng:
      return {0xFF, 0xD8, 0x89, 'P', 'N', 'G'};  // not a bitmap
    default:
      return Rows(kind, width, height);
  }
}

}  // namespace

TEST_PLUGIN_EXPORT int32_t PLUGIN_CALL GetPictureInfo(const char* source, intptr_t length,
                                                      uint32_t flag, PictureInfoRecord* record) {
  std::istringstream line = Line(Description(source, length, flag), "info");
  int32_t result = 1;
  if (!(line >> result)) {
    return 1;
  }
  int32_t depth = 0;
  if (line >> record->width >> record->height >> depth) {
    record->colour_depth = static_cast<int16_t>(depth);
  }
  return result;
}

TEST_PLUGIN_EXPORT int32_t PLUGIN_CALL GetPicture(const char* source, intptr_t length,
                                                  uint32_t flag, void** info_handle,
                                                  void** pixel_handle, ProgressCallback progress,
                                                  intptr_t user_data) {
  Say();
  std::istringstream line = Line(Description(source, length, flag), "picture");
  int32_t result = 1, width = 0, height = 0;
  if (!(line >> result) || result != 0) {
    return result;
  }
  line >> width >> height;
  const Kind kind = KindOf(line);
  const std::string& flaw = kind.flaw;
  if (flaw == "crash") {
    Crash();
  }
  if (flaw == "signal-self") {
    std::raise(SIGINT);
  }
  const bool named = (flag & kInputModeMask) == kInputModeFile;
  if (flaw == "background" && named) {
    StartInBackground(source);
  }
  if (flaw == "session" && named) {
    StartInSession(source);
  }
  if (flaw == "unsettle" && named) {
    Unsettle(source);
  }
  if (flaw == "lower-hard") {
    LowerHardLimit();
  }
  if (flaw == "close-channel") {
    CloseDescriptors();
    std::this_thread::sleep_for(std::chrono::seconds(2));
  }
  if (flaw == "slow") {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  }
  while (flaw == "hang") {
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  if (flaw == "stateful") {
    static std::string current;  // global state, shared by every call in the process
    current = Description(source, length, flag);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::istringstream again = Line(current, "picture");
    again >> result >> width >> height;
  }
  constexpr int32_t kSlowSteps = 6000;
  if (flaw == "ctrl-c") {
    PressCtrlC();
  }
  for (int32_t step = 0; flaw == "ctrl-c" && step < kSlowSteps; ++step) {
    if (progress != nullptr && progress(step, kSlowSteps, user_data) != 0) {
      if ((flag & kInputModeMask) == kInputModeFile) {
        std::ofstream(std::string(source) + ".stopped");
      }
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::vector<uint8_t> pixels = PixelBlock(kind, width, height);
  std::vector<uint8_t> info = InfoBlock(kind, width, height, pixels.size());
  if (flaw == "short-pixels") {
    pixels.resize(pixels.size() / 2);
  } else if (flaw == "short-info") {
    info.resize(16);
  } else if (flaw == "short-table") {
    info.resize(kind.header);
  }
  *info_handle = Hand(info, kind.moveable);
  *pixel_handle = Hand(pixels, kind.moveable);
  return 0;
}

TEST_PLUGIN_EXPORT int32_t PLUGIN_CALL GetPreview(const char*, intptr_t, uint32_t, void**, void**,
                                                  ProgressCallback, intptr_t) {
  return kPluginNotProvided;
}
#endif
