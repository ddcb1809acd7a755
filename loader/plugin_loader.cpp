/*
 * Opens a module with the platform's loader and looks up every entry point of the interface's
 * table by its exported name. It keeps the library handle and the found addresses together in a
 * PluginModule, whose destruction unloads the module. A module loads only if it exports
 * GetPluginInfo; any other missing export stays null for callers to check.
 */
#include "loader/plugin_loader.h"

#include "loader/system_reasons.h"

#if defined(_WIN32)
#include <windows.h>

#include "loader/utf16.h"
#else
#include <dlfcn.h>
#endif

namespace plugin_loader {
namespace {

#if defined(_WIN32)
void* OpenLibrary(const std::string& path, std::string* error) {
  // LoadLibraryW takes the UTF-8 path converted to UTF-16, so the path reaches the system without
  // a code page.
  HMODULE library = LoadLibraryW(utf16::FromUtf8(path).c_str());
  if (library == nullptr) {
    *error = "cannot load the module: " + system_reasons::Last();
  }
  return reinterpret_cast<void*>(library);
}
void* FindSymbol(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}
void CloseLibrary(void* library) {
  FreeLibrary(static_cast<HMODULE>(library));
}
#else
void* OpenLibrary(const std::string& path, std::string* error) {
  // A name without a slash would be looked up on the library path; a host means this file.
  const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
  // RTLD_NOW resolves the module's undefined symbols here, so a module that cannot link fails now
  // rather than at its first call. RTLD_LOCAL keeps its symbols out of later lookups.
  void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    // "FILE: invalid ELF header": the caller names the module already.
    std::string reason = dlerror();
    // The prefix is stripped only when the message starts with it: for "./spi.so: invalid ELF
    // header", file.size() + 2 characters are erased.
    if (reason.rfind(file + ": ", 0) == 0) {
      reason.erase(0, file.size() + 2);
    }
    *error = "cannot load the module: " + reason;
  }
  return library;
}
void* FindSymbol(void* library, const char* name) {
  return dlsym(library, name);
}
void CloseLibrary(void* library) {
  dlclose(library);
}
#endif

// Looks every entry point of the interface's table up by name; those not exported stay null.
Exports ResolveExports(void* library) {
  Exports exports;
#define RESOLVE(name, ordinal, unicode_name, unicode_ordinal, type, unicode_type) \
  exports.name = reinterpret_cast<type>(FindSymbol(library, #name));              \
  exports.unicode_name = reinterpret_cast<unicode_type>(FindSymbol(library, #unicode_name));
  // Expands to one pair of lookups per table row, with the stringized field names as the export
  // names.
  INPUT_PLUGIN_ENTRY_POINTS(RESOLVE)
#undef RESOLVE
  return exports;
}

}  // namespace

PluginModule::~PluginModule() {
  CloseLibrary(library_);
}

bool PluginModule::HasUnicodeEntryPoints() const {
  bool all = true;
#define ALL_UNICODE(name, ordinal, unicode_name, unicode_ordinal, type, unicode_type) \
  all = all && exports_.unicode_name != nullptr;
  INPUT_PLUGIN_ENTRY_POINTS(ALL_UNICODE)
#undef ALL_UNICODE
  return all;
}

std::vector<std::string> MissingEntryPoints(const Exports& exports) {
  std::vector<std::string> ansi, unicode;
#define MISSING(name, ordinal, unicode_name, unicode_ordinal, type, unicode_type) \
  if (exports.name == nullptr) {                                                  \
    ansi.push_back(#name);                                                        \
  }                                                                               \
  if (exports.unicode_name == nullptr) {                                          \
    unicode.push_back(#unicode_name);                                             \
  }
  // Kept as two lists and then joined, so all ANSI names come before all Unicode names, each in
  // table order.
  INPUT_PLUGIN_ENTRY_POINTS(MISSING)
#undef MISSING
  ansi.insert(ansi.end(), unicode.begin(), unicode.end());
  return ansi;
}

std::unique_ptr<const PluginModule> LoadPluginModule(const std::string& path, std::string* error) {
  void* library = OpenLibrary(path, error);
  if (library == nullptr) {
    return nullptr;
  }
  const Exports exports = ResolveExports(library);
  if (exports.GetPluginInfo == nullptr) {
    *error = "the module does not export GetPluginInfo, which every plug-in has";
    // No PluginModule owns the handle yet, so only this call unloads it.
    CloseLibrary(library);
    return nullptr;
  }
  return std::make_unique<const PluginModule>(library, exports);
}

}  // namespace plugin_loader
