// Loads an input plug-in module by path and reaches it only through its exported entry points,
// as an image viewer does.
#pragma once

#include <memory>
#include <string>

#include "interface/entry_point_table.h"

namespace plugin_loader {

// The entry points a module exports, one field per row of the interface's table, named as the
// export; null where the module does not export it.
struct Exports {
#define EXPORT_FIELDS(name, ordinal, unicode_name, unicode_ordinal, type, unicode_type) \
  type name = nullptr;                                                                  \
  unicode_type unicode_name = nullptr;
  INPUT_PLUGIN_ENTRY_POINTS(EXPORT_FIELDS)
#undef EXPORT_FIELDS
};

// A loaded module and its exports. The module stays loaded while this lives.
class PluginModule {
 public:
  PluginModule(void* library, const Exports& exports) : library_(library), exports_(exports) {}
  ~PluginModule();
  PluginModule(const PluginModule&) = delete;
  PluginModule& operator=(const PluginModule&) = delete;

  const Exports& exports() const { return exports_; }
  bool HasUnicodeEntryPoints() const { return exports_.GetPluginInfoW != nullptr; }

 private:
  void* library_;
  Exports exports_;
};

// The module at path (UTF-8), or null with *error saying why it could not be loaded: the file does
// not load as a module, an ANSI entry point is missing, or only some of the Unicode ones are there.
// A module that loads has every ANSI entry point, and either all Unicode twins or none.
std::unique_ptr<const PluginModule> LoadPluginModule(const std::string& path, std::string* error);

}  // namespace plugin_loader
