// The interface's entry points, listed once: each one's name and ordinal, its Unicode twin's name
// and ordinal, and the function types of both. Everything else that names the exports follows
// from this table: the module's declarations (plugin/entry_points.h), the export definition the
// build writes for a DLL (cmake/entry_points.cmake reads the lines below), the loader's resolution
// and the export checks. Keep one ENTRY_POINT line per entry point, in ordinal order.
#pragma once

#include "interface/input_plugin.h"

// ENTRY_POINT(name, ordinal, Unicode name, Unicode ordinal, function type, Unicode function type)
#define INPUT_PLUGIN_ENTRY_POINTS(ENTRY_POINT)                                                    \
  ENTRY_POINT(GetPluginInfo, 1, GetPluginInfoW, 6, GetPluginInfoFunction, GetPluginInfoWFunction) \
  ENTRY_POINT(IsSupported, 2, IsSupportedW, 7, IsSupportedFunction, IsSupportedWFunction)         \
  ENTRY_POINT(GetPictureInfo, 3, GetPictureInfoW, 8, GetPictureInfoFunction,                      \
              GetPictureInfoWFunction)                                                            \
  ENTRY_POINT(GetPicture, 4, GetPictureW, 9, GetPictureFunction, GetPictureWFunction)             \
  ENTRY_POINT(GetPreview, 5, GetPreviewW, 10, GetPreviewFunction, GetPreviewWFunction)
