// The registry entries through which WIC finds the decoder and Explorer the thumbnail provider,
// for all users (HKLM\Software\Classes, as the field's codecs install, as an administrator): the
// decoder's class with its server, the documented decoder entries (container format, vendor,
// MIME type, extension, pixel format, the pattern "BM" at byte 8 with the info header's size at
// byte 22) and the decoder category's instance; the provider's class; and .pac's perceived type,
// content type and thumbnail handler. The classes live in each width's registry view; .pac's
// entries are one for both widths, and stay while either width is registered. Unregistering
// removes exactly what registering added: of .pac, only the values and keys that are still ours,
// and .pac itself only where nothing else is left in it.
#pragma once

#include <windows.h>

namespace windows_desktop {

// For all users (HKLM, as an administrator), or for the user running it alone (HKCU, as
// regsvr32 /n /i:user registers through DllInstall), where programs that read HKCU's classes
// find it.
enum class Scope { kAllUsers, kCurrentUser };

HRESULT RegisterCodec(HMODULE module, Scope scope);
HRESULT UnregisterCodec(Scope scope);

}  // namespace windows_desktop
