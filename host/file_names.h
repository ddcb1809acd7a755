// File names as spihost keeps them: UTF-8 strings, whatever the platform's own spelling of paths
// (bytes on POSIX, UTF-16 on Windows).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace spihost {

// A path from a UTF-8 name.
std::filesystem::path PathOf(const std::string& utf8);

// The UTF-8 name of a path, or none where it has none: a Windows name holding a UTF-16
// surrogate without its pair. On POSIX a name is its bytes, whatever they are.
std::optional<std::string> NameOf(const std::filesystem::path& path);

// The UTF-8 name of a path for a message, any unpaired surrogate shown as U+FFFD.
std::string ShownName(const std::filesystem::path& path);

// From now on ShownName separates folders with '/', as the POSIX names of a Linux parent do: a
// Windows worker under Wine says the names it was sent as they were sent.
void ShowNamesAsPosix();

}  // namespace spihost
