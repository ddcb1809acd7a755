/*
 * Loads the module from the path the build gives once, on the first call of Module, and keeps it
 * for the life of the process. A load error or a missing entry point prints the path with a
 * message and aborts.
 */
#include "testing/module_under_test.h"

#include <cstdio>
#include <cstdlib>

namespace module_under_test {
namespace {

std::unique_ptr<const plugin_loader::PluginModule> LoadOrAbort() {
  std::string error;
  std::unique_ptr<const plugin_loader::PluginModule> module =
      plugin_loader::LoadPluginModule(ModulePath(), &error);
  if (module != nullptr && !plugin_loader::MissingEntryPoints(module->exports()).empty()) {
    // Only the first missing name is reported.
    error = "the module does not export " + plugin_loader::MissingEntryPoints(module->exports())[0];
    module.reset();
  }
  if (module == nullptr) {
    std::fprintf(stderr, "%s: %s\n", ModulePath(), error.c_str());
    std::abort();
  }
  return module;
}

}  // namespace

const char* ModulePath() {
  return LUMIVAR_MODULE_PATH;
}

const plugin_loader::PluginModule& Module() {
  static const std::unique_ptr<const plugin_loader::PluginModule> module = LoadOrAbort();
  return *module;
}

}  // namespace module_under_test
