// The identities of lumivar's Windows Imaging Component decoder and thumbnail provider, fixed once
// and for all: programs and the registry know the codec by them.
#pragma once

#include <windows.h>

namespace windows_desktop {

// The decoder's class.
inline constexpr CLSID kDecoderClsid = {
    0xace2e0bf, 0x416f, 0x443b, {0xbb, 0x84, 0x17, 0x87, 0xd1, 0xbb, 0x6c, 0x46}};
// The container format: PAC pictures.
inline constexpr GUID kContainerFormat = {
    0x5ccc49aa, 0xfd96, 0x4607, {0xa9, 0xc8, 0x9a, 0x8a, 0xa2, 0x97, 0x3d, 0x0f}};
// The Explorer thumbnail provider's class.
inline constexpr CLSID kThumbnailProviderClsid = {
    0x4b733873, 0xb579, 0x47a1, {0x91, 0xee, 0xa8, 0x23, 0x42, 0x36, 0x20, 0x18}};
// The vendor: lumivar.
inline constexpr GUID kVendor = {
    0x97f54fc4, 0xde27, 0x4b18, {0xb4, 0x74, 0x60, 0x98, 0x30, 0xbb, 0xf3, 0x1f}};

}  // namespace windows_desktop
