// What kind of module a file is, from its header alone: a Windows module (PE: "MZ", e_lfanew,
// "PE\0\0", the machine) or a Linux one (ELF: the class and the machine), and for which
// processor. A host needs it before it loads anything: a module runs only in a process of its own
// kind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace module_kind {

enum class System { kWindows, kLinux };
enum class Processor { kX86, kX86_64, kArm64, kArm, kOther };

struct ModuleKind {
  System system;
  Processor processor;
  uint32_t machine;  // the header's own number: a PE Machine, or an ELF e_machine
  bool operator==(const ModuleKind& other) const {
    return system == other.system && processor == other.processor;
  }
};

// How many of a file's first bytes KindOf needs at most: the PE header lies within them.
inline constexpr size_t kHeaderBytes = 64 * 1024;

// The kind a file's first bytes describe, or none with problem set ("no module: ...").
std::optional<ModuleKind> KindOf(const uint8_t* bytes, size_t size, std::string& problem);

// "a 32-bit Windows module", "an ARM64 Windows module", "a 64-bit ARM Linux module".
std::string Describe(const ModuleKind& kind);

// The kind of module this program loads itself.
ModuleKind ThisBuild();

}  // namespace module_kind
