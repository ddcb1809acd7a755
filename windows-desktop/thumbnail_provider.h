// The Explorer thumbnail provider of PAC pictures: IThumbnailProvider with IInitializeWithStream,
// registered for .pac, so that thumbnails do not depend on Windows' own photo provider. It reads
// through the stream Explorer hands it, as the decoder does, and reduces the rows as they come to
// the size asked: a thumbnail of any picture holds the thumbnail, a row of sums and a piece of
// one row, never the picture.
#pragma once

#include <windows.h>

namespace windows_desktop {

// A new provider, not yet initialized, with one reference; its interface asked for in riid.
HRESULT CreateThumbnailProvider(REFIID riid, void** object);

}  // namespace windows_desktop
