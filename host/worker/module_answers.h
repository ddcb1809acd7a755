// What the info and probe commands ask a module, asked in a worker process: whatever the
// plug-in does while answering costs that worker alone.
#pragma once

#include <string>

#include "host/shared/job.h"
#include "host/shared/messages.h"
#include "loader/named_calls.h"
#include "loader/plugin_loader.h"

namespace spihost {

// The interface version of an input plug-in.
inline constexpr char kInputPluginInterface[] = "00IN";

// " (an archive plug-in, not an input plug-in)" or " (not an input plug-in)" for a module of
// another interface version, for a line about it; empty for an input plug-in.
std::string InterfaceRemark(const std::string& version);

// The module's interface version: its first information string.
std::string InterfaceVersion(const plugin_loader::PluginModule& module);

// Describes the module loaded from module_path: its interface version, description, file
// filters and format names, whether it provides previews, and which entry points it lacks.
Outcome DescribeModule(const plugin_loader::PluginModule& module, const std::string& module_path,
                       Messages& messages);

// Whether the module serves the file, asked by handle and from memory, and for a served file its
// size and colour depth: from GetPictureInfo or, where that gives none, from the picture that
// GetPicture hands over; never numbers that cannot be a picture's.
// file is named as the user named it, opened as this process opens it (the same, but under Wine).
Outcome ProbeFile(const named_calls::NamedCalls& calls, const std::string& file,
                  const std::string& opened, Messages& messages);

}  // namespace spihost
