/*
 * Stands in for the services layer, with all state in one process-wide State. AddFile puts named
 * contents in memory, and CreateFileA and CreateFileW open them as numbered handles that each keep
 * a read position, which SetFilePointer and ReadFile move. LocalAlloc and LocalFree track blocks
 * by address. CreateFileA, SetFilePointer, ReadFile and LocalAlloc count every call, and FailCall
 * picks which call fails. CloseHandle and LocalFree count releases of things not open or not live.
 * State carries over from test to test until Reset.
 */
#include "testing/fault_services_double.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include "plugin/posix_services.h"

namespace fault_services {
namespace {

struct OpenFile {
  // Points at the vector inside files. AddFile on the same name replaces that vector's content in
  // place, so an open handle then reads the new bytes.
  const std::vector<uint8_t>* content;
  size_t position;
};

struct State {
  std::map<std::string, std::vector<uint8_t>> files;
  std::map<intptr_t, OpenFile> handles;
  // Handles count up from 3 and are not reused before Reset, so none is 0 or INVALID_HANDLE_VALUE.
  intptr_t next_handle = 3;
  std::set<const void*> blocks;
  std::vector<size_t> requested_sizes;
  int invalid_releases = 0;
  int calls[kServiceCount] = {};
  // The call number, counted since Reset, that fails. 0 plans none, because the count is at least
  // 1 when it is compared.
  int fail_at[kServiceCount] = {};
};

State& state() {
  static State instance;
  return instance;
}

// Counts the call and tells whether it is the one planned to fail.
bool CallFails(Service service) {
  State& s = state();
  // Example: after 4 calls, FailCall(service, 2) stores 6, so the 5th call passes, the 6th fails
  // and later calls pass again.
  return ++s.calls[service] == s.fail_at[service];
}

OpenFile* Find(HANDLE file) {
  auto found = state().handles.find(reinterpret_cast<intptr_t>(file));
  return found == state().handles.end() ? nullptr : &found->second;
}

}  // namespace

void Reset() {
  state() = State{};
}

void AddFile(const std::string& name, std::vector<uint8_t> content) {
  state().files[name] = std::move(content);
}

void FailCall(Service service, int call) {
  state().fail_at[service] = state().calls[service] + call;
}

int CallCount(Service service) {
  return state().calls[service];
}
int OpenHandles() {
  return static_cast<int>(state().handles.size());
}
int LiveBlocks() {
  return static_cast<int>(state().blocks.size());
}
bool IsLiveBlock(const void* block) {
  return state().blocks.count(block) != 0;
}
int InvalidReleases() {
  return state().invalid_releases;
}
std::vector<size_t> RequestedBlockSizes() {
  return state().requested_sizes;
}

}  // namespace fault_services

using fault_services::CallFails;
using fault_services::state;

HANDLE CreateFileA(LPCSTR name, DWORD, DWORD, void*, DWORD, DWORD, HANDLE) {
  // The call is counted before the name is checked, so a null name or an unknown file still uses
  // up a call number.
  if (CallFails(fault_services::kCreateFileA) || name == nullptr) {
    return INVALID_HANDLE_VALUE;
  }
  const auto file = state().files.find(name);
  if (file == state().files.end()) {
    return INVALID_HANDLE_VALUE;
  }
  const intptr_t handle = state().next_handle++;
  state().handles[handle] = {&file->second, 0};
  return reinterpret_cast<HANDLE>(handle);
}

// Names in the double are ASCII: each UTF-16 unit narrows to one byte.
HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD share_mode, void* security_attributes,
                   DWORD creation_disposition, DWORD flags, HANDLE template_file) {
  if (name == nullptr) {
    return CreateFileA(nullptr, access, share_mode, security_attributes, creation_disposition,
                       flags, template_file);
  }
  std::string narrow;
  for (; *name != 0; ++name) {
    narrow += static_cast<char>(*name);
  }
  return CreateFileA(narrow.c_str(), access, share_mode, security_attributes, creation_disposition,
                     flags, template_file);
}

DWORD SetFilePointer(HANDLE file, LONG distance, LONG*, DWORD) {
  fault_services::OpenFile* open = fault_services::Find(file);
  // Every call is counted, whether or not the handle is open. The high part and the move method
  // are ignored, and a position past the end is allowed.
  if (CallFails(fault_services::kSetFilePointer) || open == nullptr || distance < 0) {
    return INVALID_SET_FILE_POINTER;
  }
  open->position = static_cast<size_t>(distance);
  return static_cast<DWORD>(distance);
}

BOOL ReadFile(HANDLE file, void* buffer, DWORD count, DWORD* delivered, void*) {
  *delivered = 0;
  const bool fails = CallFails(fault_services::kReadFile);
  fault_services::OpenFile* open = fault_services::Find(file);
  if (open == nullptr) {
    return FALSE;
  }
  const std::vector<uint8_t>& content = *open->content;
  // Example: with 10 bytes of content, position 8 and count 5, available is 2 and step is 2. A
  // position past the end gives 0.
  const size_t available = open->position < content.size() ? content.size() - open->position : 0;
  const size_t step = std::min<size_t>(count, available);
  std::memcpy(buffer, content.data() + open->position, step);
  open->position += step;
  *delivered = static_cast<DWORD>(step);
  return fails ? FALSE : TRUE;
}

BOOL CloseHandle(HANDLE file) {
  // Closes are not counted as calls and cannot be planned to fail.
  if (state().handles.erase(reinterpret_cast<intptr_t>(file)) == 0) {
    ++state().invalid_releases;
    return FALSE;
  }
  return TRUE;
}

HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) {
  // The size is recorded before the failure check, so refused and failed requests are listed too.
  state().requested_sizes.push_back(bytes);
  if (CallFails(fault_services::kLocalAlloc) || flags != (LMEM_FIXED | LMEM_ZEROINIT)) {
    return nullptr;
  }
  void* block = calloc(bytes == 0 ? 1 : bytes, 1);
  state().blocks.insert(block);
  return block;
}

HLOCAL LocalFree(HLOCAL block) {
  if (state().blocks.erase(block) == 0) {
    ++state().invalid_releases;
    // An address that is not live is counted and handed back unfreed.
    return block;
  }
  free(block);
  return nullptr;
}

int lstrlenA(LPCSTR text) {
  return static_cast<int>(strlen(text));
}
