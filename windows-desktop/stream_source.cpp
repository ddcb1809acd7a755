#include "windows-desktop/stream_source.h"

namespace windows_desktop {

StreamSource::StreamSource(IStream* stream) : stream_(stream) {
  stream_->AddRef();
}

StreamSource::~StreamSource() {
  stream_->Release();
}

std::optional<size_t> StreamSource::ReadAt(uint64_t offset, uint8_t* buffer, size_t size) {
  AcquireSRWLockExclusive(&lock_);
  LARGE_INTEGER position;
  position.QuadPart = static_cast<LONGLONG>(offset);
  std::optional<size_t> result;
  if (offset >= end_) {
    result = 0;  // known to lie past the stream's end: nothing to seek or read
  } else if (offset <= static_cast<uint64_t>(INT64_MAX) &&
             SUCCEEDED(stream_->Seek(position, STREAM_SEEK_SET, nullptr))) {
    size_t total = 0;
    bool failed = false;
    while (total < size) {
      // Reads of at most 1 GiB at a time: ULONG counts the bytes of one.
      const ULONG asked = static_cast<ULONG>(size - total < (1u << 30) ? size - total : 1u << 30);
      ULONG got = 0;
      const HRESULT read = stream_->Read(buffer + total, asked, &got);
      if (FAILED(read) || got > asked) {
        failed = true;
        break;
      }
      total += got;
      if (got == 0) {
        break;  // the stream's end
      }
    }
    if (!failed) {
      result = total;
      if (total < size) {
        end_ = offset + total;
      }
    }
  }
  ReleaseSRWLockExclusive(&lock_);
  return result;
}

}  // namespace windows_desktop
