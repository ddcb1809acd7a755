// The module's entry points that take a file name, called with a UTF-8 name through the kind of
// entry point chosen: the ANSI ones as they are, or their Unicode twins with the name respelt in
// UTF-16. In memory mode the source is the file's bytes either way, and a null name stays null.
// An entry point the module does not export answers -1, not provided.
// spihost, the tests and the benchmark all call the module through this.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "loader/plugin_loader.h"

namespace named_calls {

// Which entry points a host calls: the ANSI ones, or their Unicode twins.
enum class Names { kAnsi, kUnicode };
std::string NameOf(Names names);
inline void PrintTo(Names names, std::ostream* out) {
  *out << NameOf(names);
}

// What this platform's viewers call: on Windows the Unicode twins where the module has them, so
// that any name opens; otherwise the ANSI entry points, which on POSIX take UTF-8 as it is.
Names ViewerNames(const plugin_loader::PluginModule& module);

class NamedCalls {
 public:
  // The Unicode kind requires a module that has the Unicode twins.
  NamedCalls(const plugin_loader::PluginModule& module, Names names)
      : exports_(module.exports()), names_(names) {}

  Names names() const { return names_; }

  int32_t IsSupported(const char* name, uintptr_t source) const;
  int32_t GetPictureInfo(const char* source, intptr_t offset, uint32_t flag,
                         PictureInfoRecord* record) const;
  int32_t GetPicture(const char* source, intptr_t offset, uint32_t flag, void** info_handle,
                     void** pixel_handle, ProgressCallback progress, intptr_t user_data) const;
  int32_t GetPreview(const char* source, intptr_t offset, uint32_t flag, void** info_handle,
                     void** pixel_handle, ProgressCallback progress, intptr_t user_data) const;

 private:
  const plugin_loader::Exports& exports_;
  Names names_;
};

}  // namespace named_calls
