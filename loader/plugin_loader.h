// Loads an input plug-in module by path and reaches it only through its exported entry points,
// as an image viewer does.
#pragma once

#include <memory>
#include <string>
#include <vector>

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
  // All five Unicode twins are there.
  bool HasUnicodeEntryPoints() const;

 private:
  void* library_;
  Exports exports_;
};

// The entry points of the interface's table that a module does not export, by name: the ANSI
// ones first, then the Unicode twins.
std::vector<std::string> MissingEntryPoints(const Exports& exports);

// The module at path (UTF-8), or null with *error saying why it could not be loaded: the file does
// not load as a module, or it lacks GetPluginInfo, which every plug-in has. Other plug-ins often
// lack some entry points (GetPictureInfo, the Unicode twins, or, for an archive plug-in, the
// picture ones); the caller asks for what it needs.
std::unique_ptr<const PluginModule> LoadPluginModule(const std::string& path, std::string* error);

}  // namespace plugin_loader
