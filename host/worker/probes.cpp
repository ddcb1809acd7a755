/*
 * Offers a file to the module's IsSupported in the two ways viewers do. ProbeByHandle passes a
 * handle the host opens and closes around the call. ProbeFromMemory passes the address of the
 * file's first bytes. When the file cannot be opened or read, either returns the reason without
 * calling the module.
 */
#include "host/worker/probes.h"

#include <vector>

#include "host/shared/input_files.h"
#include "loader/host_services.h"
#include "loader/system_reasons.h"

namespace spihost {

ProbeAnswer ProbeByHandle(const named_calls::NamedCalls& calls, const std::string& file) {
  const uintptr_t handle = host_services::OpenFileHandle(file);
  if (handle == 0) {
    return {0, "cannot be opened: " + system_reasons::Last()};
  }
  const int32_t served = calls.IsSupported(file.c_str(), handle);
  // The handle is closed whatever the module answered.
  host_services::CloseFileHandle(handle);
  return {served, ""};
}

ProbeAnswer ProbeFromMemory(const named_calls::NamedCalls& calls, const std::string& file) {
  std::vector<uint8_t> head;
  std::string problem;
  if (!ReadHead(file, host_services::kViewerProbeSize, head, problem)) {
    return {0, problem};
  }
  // The buffer's address goes in the argument that otherwise carries a handle.
  return {calls.IsSupported(file.c_str(), reinterpret_cast<uintptr_t>(head.data())), ""};
}

}  // namespace spihost
