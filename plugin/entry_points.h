// The module's exported entry points, declared from the interface's table with the argument and
// result conventions of interface/input_plugin.h; their definitions in entry_points.cpp must
// match these types. Hosts reach them by name from the loaded module; tests may also link them
// directly. Each Unicode twin (suffix W) behaves exactly as its ANSI entry point, except that
// file names and the information buffer are UTF-16.
#pragma once

#include <type_traits>

#include "interface/entry_point_table.h"

#if defined(_WIN32)
#define PLUGIN_EXPORT extern "C"  // exported by name and ordinal through the build's .def file
#else
#define PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))
#endif

#define DECLARE_ENTRY_POINT(name, ordinal, unicode_name, unicode_ordinal, type, unicode_type) \
  PLUGIN_EXPORT std::remove_pointer_t<type> name;                                             \
  PLUGIN_EXPORT std::remove_pointer_t<unicode_type> unicode_name;
INPUT_PLUGIN_ENTRY_POINTS(DECLARE_ENTRY_POINT)
#undef DECLARE_ENTRY_POINT
