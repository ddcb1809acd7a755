// An input plug-in for testing hosts, standing in for other people's plug-ins: what it answers is
// written in the file it is asked about, a text that starts with its signature line:
//   lumivar test picture
//   info RESULT [WIDTH HEIGHT DEPTH]   what GetPictureInfo returns, and the record it fills
//   picture RESULT [WIDTH HEIGHT [FLAW]]  what GetPicture returns; on 0, a 24-bit bottom-up
//                                      picture whose pixel (x, y) from the top is
//                                      (x * 5, y * 7, x + y), its row padding left as 0xEE;
//                                      FLAW "short-pixels" hands over half the pixel block the
//                                      header needs, "short-info" a 16-byte info block;
//                                      "ctrl-c" first presses Ctrl-C (SIGINT to its process
//                                      group, as a terminal sends it), then
//                                      reports progress every 10 ms for up to a minute, and
//                                      when the host's callback asks it to stop, returns 1 and
//                                      leaves a file NAME.stopped to say so; "crash" dies of an
//                                      access violation, "hang" never returns; "stateful" keeps
//                                      the name in a global while it works, as many plug-ins do,
//                                      so that two loads at once in one process mix pictures
// In memory mode the description is the bytes handed over; "ctrl-c" then leaves no file.
// A line left out means result 1. Built as two modules: an input plug-in ("00IN") with the ANSI
// entry points, and with TEST_PLUGIN_ARCHIVE an archive plug-in ("00AM"), which has no picture
// entry points. Its blocks are fixed LocalAlloc blocks on Windows, malloc blocks elsewhere.
#if defined(_WIN32)
#include <windows.h>
#else
#include <signal.h>
#endif

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include "interface/input_plugin.h"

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

}  // namespace

TEST_PLUGIN_EXPORT int32_t PLUGIN_CALL GetPluginInfo(int32_t number, char* buffer, int32_t length) {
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
void* Allocate(size_t size) {
  return LocalAlloc(LMEM_FIXED, size);
}
void Release(void* block) {
  LocalFree(block);
}
void PressCtrlC() {
  GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
}
#else
void* Allocate(size_t size) {
  return std::malloc(size);
}
void Release(void* block) {
  std::free(block);
}
void PressCtrlC() {
  kill(0, SIGINT);  // to the whole process group, as a terminal sends it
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
  std::istringstream line = Line(Description(source, length, flag), "picture");
  int32_t result = 1, width = 0, height = 0;
  if (!(line >> result) || result != 0) {
    return result;
  }
  std::string flaw;
  line >> width >> height >> flaw;
  if (flaw == "crash") {
    *reinterpret_cast<volatile int*>(std::strtoul("0", nullptr, 10)) = 1;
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
  const size_t stride = (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
  const size_t area = stride * static_cast<size_t>(height);
  auto* info = static_cast<uint8_t*>(Allocate(40));
  std::memset(info, 0, 40);
  auto* pixels = static_cast<uint8_t*>(Allocate(area + 1));
  std::memset(pixels, 0xEE, area);
  const int32_t header[] = {40, width, height};
  std::memcpy(info, header, sizeof header);
  info[12] = 1;   // planes
  info[14] = 24;  // bits per pixel
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = pixels + static_cast<size_t>(height - 1 - y) * stride;
    for (int32_t x = 0; x < width; ++x) {
      row[3 * x] = static_cast<uint8_t>(x + y);  // blue, green, red
      row[3 * x + 1] = static_cast<uint8_t>(y * 7);
      row[3 * x + 2] = static_cast<uint8_t>(x * 5);
    }
  }
  if (flaw == "short-pixels") {
    auto* short_pixels = static_cast<uint8_t*>(Allocate(area / 2));
    std::memcpy(short_pixels, pixels, area / 2);
    Release(pixels);
    pixels = short_pixels;
  } else if (flaw == "short-info") {
    auto* short_info = static_cast<uint8_t*>(Allocate(16));
    std::memcpy(short_info, info, 16);
    Release(info);
    info = short_info;
  }
  *info_handle = info;
  *pixel_handle = pixels;
  return 0;
}

TEST_PLUGIN_EXPORT int32_t PLUGIN_CALL GetPreview(const char*, intptr_t, uint32_t, void**, void**,
                                                  ProgressCallback, intptr_t) {
  return kPluginNotProvided;
}
#endif
