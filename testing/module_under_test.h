// The module this build made, loaded once per process from the path the build gives, as a
// viewer loads it, and its entry points reached through either kind of file name.
#pragma once

#include "loader/named_calls.h"
#include "loader/plugin_loader.h"

namespace module_under_test {

using named_calls::Names;

// Where the build put the module.
const char* ModulePath();

// Aborts when the module cannot be loaded, or lacks any entry point.
const plugin_loader::PluginModule& Module();

// Its exports, called directly.
inline const plugin_loader::Exports& Exports() {
  return Module().exports();
}

// The entry points that take a file name, through the kind chosen.
inline named_calls::NamedCalls Calls(Names names) {
  return named_calls::NamedCalls(Module(), names);
}

}  // namespace module_under_test
