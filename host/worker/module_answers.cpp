#include "host/worker/module_answers.h"

#include <cstring>
#include <vector>

#include "host/pictures/handed_over_picture.h"
#include "host/worker/probes.h"
#include "loader/results.h"

namespace spihost {
namespace {

using named_calls::NamedCalls;
using plugin_loader::PluginModule;

// The buffer GetPluginInfo writes into, as large as viewers give, and how many strings are asked
// for at most: the interface, the description and 64 filters with their format names. A module
// that never answers 0 is asked no further.
constexpr int32_t kInformationBufferSize = 1024;
constexpr int32_t kMostInformationStrings = 2 + 2 * 64;

// The information string of this number, read within the buffer whatever the module wrote
// there; empty past the last.
std::string InformationString(const PluginModule& module, int32_t number) {
  std::vector<char> buffer(kInformationBufferSize, 0);
  if (module.exports().GetPluginInfo(number, buffer.data(), kInformationBufferSize) <= 0) {
    return "";
  }
  return std::string(buffer.data(), strnlen(buffer.data(), buffer.size()));
}

// No picture side is longer than this; a module that says so writes nonsense (stb_image draws
// the same line).
constexpr int32_t kLongestSide = 1 << 24;

bool CanBeAPicture(int32_t width, int32_t height, int32_t depth) {
  const bool known_depth =
      depth == 1 || depth == 4 || depth == 8 || depth == 16 || depth == 24 || depth == 32;
  return width >= 0 && height >= 0 && width <= kLongestSide && height <= kLongestSide &&
         known_depth;
}

// A picture's size and depth as probe reports them, or why there are none.
struct PictureFacts {
  int32_t width = 0, height = 0, depth = 0;
  std::string source;   // where they came from, when not from GetPictureInfo
  std::string problem;  // why there are none
};

PictureFacts FactsOf(const NamedCalls& calls, const std::string& file) {
  PictureFacts facts;
  PictureInfoRecord record{};
  const int32_t described = calls.GetPictureInfo(file.c_str(), 0, kInputModeFile, &record);
  if (described == kPluginSuccess) {
    if (!CanBeAPicture(record.width, record.height, record.colour_depth)) {
      facts.problem = "picture information that cannot be true (" + std::to_string(record.width) +
                      " x " + std::to_string(record.height) + ", " +
                      std::to_string(record.colour_depth) + " bits per pixel)";
      return facts;
    }
    facts.width = record.width;
    facts.height = record.height;
    facts.depth = record.colour_depth;
    return facts;
  }
  void* info = nullptr;
  void* pixels = nullptr;
  const int32_t loaded =
      calls.GetPicture(file.c_str(), 0, kInputModeFile, &info, &pixels, nullptr, 0);
  if (loaded != kPluginSuccess) {
    facts.problem = "no picture information (GetPictureInfo: " + results::Describe(described) +
                    "; GetPicture: " + results::Describe(loaded) + ")";
    return facts;
  }
  // The bitmap is checked against the blocks that hold it, as convert checks it.
  const HandedOverPicture picture(host_services::HandedOverBlocks(info, pixels));
  facts.problem = picture.problem();
  if (!facts.problem.empty()) {
    return facts;
  }
  facts.width = picture.layout().width;
  facts.height = picture.layout().height;
  facts.depth = static_cast<int32_t>(picture.layout().bits);
  facts.source = " (from the loaded picture; GetPictureInfo: " + results::Describe(described) + ")";
  return facts;
}

}  // namespace

std::string InterfaceRemark(const std::string& version) {
  if (version == kInputPluginInterface) {
    return "";
  }
  return version.size() >= 4 && version.compare(2, 2, "AM") == 0
             ? " (an archive plug-in, not an input plug-in)"
             : " (not an input plug-in)";
}

std::string InterfaceVersion(const PluginModule& module) {
  return InformationString(module, 0);
}

Outcome DescribeModule(const PluginModule& module, const std::string& module_path,
                       Messages& messages) {
  std::vector<std::string> strings;
  for (int32_t number = 0; number < kMostInformationStrings; ++number) {
    std::string text = InformationString(module, number);
    if (text.empty()) {
      break;
    }
    strings.push_back(std::move(text));
  }
  if (strings.empty()) {
    messages.Problem(module_path + ": the module gives no information");
    return Outcome::kFailed;
  }
  messages.Out("module: " + module_path);
  messages.Out("interface: " + strings[0] + InterfaceRemark(strings[0]));
  if (strings.size() > 1) {
    messages.Out("description: " + strings[1]);
  }
  // The rest come in pairs: a file filter and the name of its format.
  for (size_t i = 2; i < strings.size(); i += 2) {
    messages.Out("format: " + strings[i] +
                 (i + 1 < strings.size() ? " (" + strings[i + 1] + ")" : ""));
  }
  if (strings.size() == kMostInformationStrings) {
    messages.Out("formats: more than these; the module was asked no further");
  }
  // A module without previews answers -1 whatever it is given; one with them fails to open "".
  if (module.exports().GetPreview != nullptr) {
    void* info = nullptr;
    void* pixels = nullptr;
    const int32_t preview =
        module.exports().GetPreview("", 0, kInputModeFile, &info, &pixels, nullptr, 0);
    messages.Out(std::string("previews: ") +
                 (preview == kPluginNotProvided ? "not provided" : "provided"));
  }
  messages.Out(std::string("unicode entry points: ") +
               (module.HasUnicodeEntryPoints() ? "yes" : "no"));
  const std::vector<std::string> missing = plugin_loader::MissingEntryPoints(module.exports());
  if (!missing.empty()) {
    std::string names;
    for (const std::string& name : missing) {
      names += (names.empty() ? "" : ", ") + name;
    }
    messages.Out("missing entry points: " + names);
  }
  return Outcome::kAnswered;
}

Outcome ProbeFile(const NamedCalls& calls, const std::string& file, const std::string& opened,
                  Messages& messages) {
  const ProbeAnswer by_handle = ProbeByHandle(calls, opened);
  if (!by_handle.problem.empty()) {
    messages.Problem(file + ": " + by_handle.problem);
    return Outcome::kFailed;
  }
  const ProbeAnswer by_memory = ProbeFromMemory(calls, opened);
  if (!by_memory.problem.empty()) {
    messages.Problem(file + ": " + by_memory.problem);
    return Outcome::kFailed;
  }
  if (by_handle.served == 0 && by_memory.served == 0) {
    messages.Out(file + ": not served");
    return Outcome::kNotServed;
  }
  const std::string served = file +
                             ": served (by handle: " + (by_handle.served != 0 ? "yes" : "no") +
                             ", from memory: " + (by_memory.served != 0 ? "yes" : "no") + "), ";
  const PictureFacts facts = FactsOf(calls, opened);
  if (!facts.problem.empty()) {
    messages.Out(served + facts.problem);
    return Outcome::kFailed;
  }
  messages.Out(served + std::to_string(facts.width) + " x " + std::to_string(facts.height) + ", " +
               std::to_string(facts.depth) + " bits per pixel" + facts.source);
  return Outcome::kAnswered;
}

}  // namespace spihost
