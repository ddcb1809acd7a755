// A frame's bytes read through the IStream a WIC program hands the decoder: each read seeks to
// its offset, and reads again until it has what it asked or the stream ends, since a stream may
// give fewer bytes than asked before its end. Once a read has found the end, reads past it are
// answered without touching the stream: a header that claims rows the file lacks costs no read
// for them. Reads are serialized: the decoder's objects may be called from several threads, and
// a seek and a read are one step.
#pragma once

#include <objidl.h>
#include <windows.h>

#include "windows-desktop/frame_reader.h"

namespace windows_desktop {

class StreamSource final : public ByteSource {
 public:
  explicit StreamSource(IStream* stream);
  ~StreamSource();
  StreamSource(const StreamSource&) = delete;
  StreamSource& operator=(const StreamSource&) = delete;

  std::optional<size_t> ReadAt(uint64_t offset, uint8_t* buffer, size_t size) override;

 private:
  IStream* stream_;
  SRWLOCK lock_ = SRWLOCK_INIT;
  uint64_t end_ = UINT64_MAX;  // where a read found the stream's end; past it, nothing is read
};

}  // namespace windows_desktop
