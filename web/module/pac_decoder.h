// The PAC decoder of the browser package: what its WebAssembly module exports, by the names in
// quotes, to the JavaScript side. Natively (the fuzz target) they are plain functions.
#pragma once

#include <cstdint>

#if defined(__wasm__)
#define LUMIVAR_WASM_EXPORT(name) __attribute__((export_name(name)))
#else
#define LUMIVAR_WASM_EXPORT(name)
#endif

extern "C" {

// What describe and decode return: a picture, or why a file is refused.
enum LumivarPacVerdict : int32_t {
  kLumivarPacPicture = 0,
  kLumivarPacNotPac = 1,               // no "BM" at the signature's offset
  kLumivarPacCutBeforeDimensions = 2,  // the file ends before both dimensions, whatever it is
  kLumivarPacCannotBeShown = 3,        // dimensions no picture can have, or none at all
};

// What describe writes for a picture: width and height; then the bytes of its decoded picture,
// how many of the file's bytes it uses, and where decode wants them, from the picture's start.
// For a refused file, only the width and height that were read.
enum LumivarPacDescription : uint32_t {
  kLumivarPacWidth,
  kLumivarPacHeight,
  kLumivarPacPictureSize,
  kLumivarPacFileSize,
  kLumivarPacFileOffset,
  kLumivarPacDescriptionSize,
};

// "header_size": how many of a file's first bytes describe it; describe never reads more.
LUMIVAR_WASM_EXPORT("header_size") uint32_t LumivarPacHeaderSize();

// "is_pac": whether these first bytes of a file (up to header_size of them) are a PAC picture's.
LUMIVAR_WASM_EXPORT("is_pac") int32_t LumivarPacIsPac(const uint8_t* head, uint32_t size);

// "describe": judges a file by its first bytes (up to header_size of them, the whole file where
// it is shorter), writes kLumivarPacDescriptionSize values to out, and returns the verdict.
LUMIVAR_WASM_EXPORT("describe")
int32_t LumivarPacDescribe(const uint8_t* head, uint32_t size, uint32_t* out);

// "decode": decodes the file's first size bytes, which lie where describe said from picture on
// (or apart from the picture altogether), to width × height opaque pixels at picture, red,
// green, blue, alpha, rows top first. Rows and pixels the file lacks, as a file cut short does,
// are black. Returns the verdict; nothing is written for a refused file.
LUMIVAR_WASM_EXPORT("decode")
int32_t LumivarPacDecode(const uint8_t* file, uint32_t size, uint8_t* picture);

}  // extern "C"
