// lumivar's Windows Imaging Component decoder: IWICBitmapDecoder over the IStream a WIC program
// hands it, and the one frame of a PAC picture, IWICBitmapFrameDecode, in 24-bit BGR with rows
// top first. WIC finds it by its pattern ("BM" at byte 8 and the info header's size, 40, at byte
// 22); everything it reads goes through the stream, and every failure is an HRESULT.
#pragma once

#include <wincodec.h>

namespace windows_desktop {

// A new decoder, not yet initialized, with one reference; its interface asked for in riid.
HRESULT CreateDecoder(REFIID riid, void** object);

}  // namespace windows_desktop
