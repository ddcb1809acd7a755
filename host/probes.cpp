/*
 * Asks a module's IsSupported about a file in the two ways viewers do: with an open handle, or
 * with the address of the file's first bytes, both passed in the same integer argument. Here -1
 * means the file could not be opened, separate from whatever the module answers.
 */
#include "host/probes.h"

#include <fstream>
#include <vector>

#include "host/picture_files.h"
#include "loader/host_services.h"

namespace spihost {

int32_t ProbeByHandle(const named_calls::NamedCalls& calls, const std::string& file) {
  const uintptr_t handle = host_services::OpenFileHandle(file);
  if (handle == 0) {
    return -1;
  }
  const int32_t served = calls.IsSupported(file.c_str(), handle);
  host_services::CloseFileHandle(handle);
  return served;
}

int32_t ProbeFromMemory(const named_calls::NamedCalls& calls, const std::string& file) {
  std::ifstream in(PathOf(file), std::ios::binary);
  if (!in) {
    return -1;
  }
  // The buffer is zero-filled to its full size, so a short file still gives the module
  // kViewerProbeSize readable bytes.
  std::vector<char> head(host_services::kViewerProbeSize, 0);
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  return calls.IsSupported(file.c_str(), reinterpret_cast<uintptr_t>(head.data()));
}

}  // namespace spihost
