// The registry entries through which WIC finds the decoder, for all users (HKLM\Software\Classes,
// as the field's codecs install, as an administrator): the class with its server, the documented
// decoder entries (container format, vendor, MIME type, extension, pixel format, the pattern
// "BM" at byte 8 with the info header's size at byte 22) and the decoder category's instance.
// Each width registers in its own registry view; unregistering removes exactly what registering
// added.
#pragma once

#include <windows.h>

namespace windows_desktop {

HRESULT RegisterCodec(HMODULE module);
HRESULT UnregisterCodec();

}  // namespace windows_desktop
