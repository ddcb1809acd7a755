/*
 * Tells from a file's first bytes whether it is a Windows PE or a Linux ELF module, and for which
 * processor. KindOf picks the format by its magic bytes. PeKind or ElfKind then checks that the
 * needed header fields lie within the bytes given and maps the machine field to a Processor. An
 * unknown machine is kept as its raw number, for Describe to print. ThisBuild gives the running
 * program's own kind, from compiler macros, for comparison.
 */
#include "loader/module_kind.h"

#include <cstdio>

#include "loader/little_endian.h"

namespace module_kind {
namespace {

using little_endian::Load;

// The PE header: "MZ" at 0, the offset of "PE\0\0" at 0x3C, the machine right after it.
constexpr size_t kNewHeaderOffsetAt = 0x3C;
constexpr uint32_t kPeMachineI386 = 0x14C, kPeMachineAmd64 = 0x8664, kPeMachineArm64 = 0xAA64,
                   kPeMachineArmNt = 0x1C4;

// The ELF identification: class at 4 (1: 32-bit, 2: 64-bit), data at 5 (1: little-endian),
// e_machine at 18.
constexpr size_t kElfClassAt = 4, kElfDataAt = 5, kElfMachineAt = 18;
constexpr uint32_t kElfMachine386 = 3, kElfMachineArm = 40, kElfMachineX86_64 = 62,
                   kElfMachineAarch64 = 183;

Processor PeProcessor(uint32_t machine) {
  switch (machine) {
    case kPeMachineI386:
      return Processor::kX86;
    case kPeMachineAmd64:
      return Processor::kX86_64;
    case kPeMachineArm64:
      return Processor::kArm64;
    case kPeMachineArmNt:
      return Processor::kArm;
    default:
      return Processor::kOther;
  }
}

// The machine must match the class width, so an x86-64 machine in a 32-bit class gives kOther.
Processor ElfProcessor(uint32_t machine, bool wide) {
  if (machine == kElfMachine386 && !wide) {
    return Processor::kX86;
  }
  if (machine == kElfMachineX86_64 && wide) {
    return Processor::kX86_64;
  }
  if (machine == kElfMachineAarch64 && wide) {
    return Processor::kArm64;
  }
  if (machine == kElfMachineArm && !wide) {
    return Processor::kArm;
  }
  return Processor::kOther;
}

std::optional<ModuleKind> PeKind(const uint8_t* bytes, size_t size, std::string& problem) {
  // The offset field ends at byte 0x40, so fewer than 64 bytes cannot say where the PE header is.
  if (size < kNewHeaderOffsetAt + 4) {
    problem = "no module: an MS-DOS header cut short";
    return std::nullopt;
  }
  // pe_at is 64-bit, so adding 6 cannot wrap. The 4-byte signature and 2-byte machine must fit
  // within size, so pe_at 0x80 needs at least 134 bytes.
  const uint64_t pe_at = Load(bytes + kNewHeaderOffsetAt, 4);
  if (pe_at + 6 > size) {
    problem = "no module: its PE header would lie at " + std::to_string(pe_at) +
              ", past the first " + std::to_string(size) + " bytes";
    return std::nullopt;
  }
  const uint8_t* pe = bytes + pe_at;
  if (pe[0] != 'P' || pe[1] != 'E' || pe[2] != 0 || pe[3] != 0) {
    problem = "no module: an MS-DOS program without a PE header";
    return std::nullopt;
  }
  const uint32_t machine = Load(pe + 4, 2);
  return ModuleKind{System::kWindows, PeProcessor(machine), machine};
}

std::optional<ModuleKind> ElfKind(const uint8_t* bytes, size_t size, std::string& problem) {
  if (size < kElfMachineAt + 2) {
    problem = "no module: an ELF header cut short";
    return std::nullopt;
  }
  const uint8_t elf_class = bytes[kElfClassAt], data = bytes[kElfDataAt];
  // Class must be 1 or 2, and data 1 (little-endian) or 2 (big-endian).
  if ((elf_class != 1 && elf_class != 2) || (data != 1 && data != 2)) {
    problem = "no module: an ELF header of class " + std::to_string(elf_class) + " and data " +
              std::to_string(data);
    return std::nullopt;
  }
  const uint8_t* field = bytes + kElfMachineAt;
  // A big-endian machine field is assembled by hand: bytes 0x00 0xB7 give 183, AArch64.
  const uint32_t machine = data == 1 ? Load(field, 2) : uint32_t{field[0]} << 8 | field[1];
  return ModuleKind{System::kLinux, ElfProcessor(machine, elf_class == 2), machine};
}

}  // namespace

std::optional<ModuleKind> KindOf(const uint8_t* bytes, size_t size, std::string& problem) {
  // MZ is tested first. Fewer than 2 or 4 bytes fail both tests and fall through to the last
  // problem.
  if (size >= 2 && bytes[0] == 'M' && bytes[1] == 'Z') {
    return PeKind(bytes, size, problem);
  }
  if (size >= 4 && bytes[0] == 0x7F && bytes[1] == 'E' && bytes[2] == 'L' && bytes[3] == 'F') {
    return ElfKind(bytes, size, problem);
  }
  problem = "no module: neither a Windows (PE) nor a Linux (ELF) one";
  return std::nullopt;
}

std::string Describe(const ModuleKind& kind) {
  const char* system = kind.system == System::kWindows ? "Windows" : "Linux";
  switch (kind.processor) {
    case Processor::kX86:
      return std::string("a 32-bit ") + system + " module";
    case Processor::kX86_64:
      return std::string("a 64-bit ") + system + " module";
    case Processor::kArm64:
      return kind.system == System::kWindows ? "an ARM64 Windows module"
                                             : "a 64-bit ARM Linux module";
    case Processor::kArm:
      return std::string("a 32-bit ARM ") + system + " module";
    case Processor::kOther:
      break;
  }
  // An unknown processor shows its raw machine number in hex, as in "a Windows module for machine
  // 0x1234".
  char machine[16];
  std::snprintf(machine, sizeof machine, "0x%X", kind.machine);
  return std::string("a ") + system + " module for machine " + machine;
}

ModuleKind ThisBuild() {
#if defined(_WIN32)
  constexpr System kSystem = System::kWindows;
#else
  constexpr System kSystem = System::kLinux;
#endif
#if defined(__x86_64__)
  // machine is 0 since no header is read here; a build for any other processor gives kOther.
  return {kSystem, Processor::kX86_64, 0};
#elif defined(__i386__)
  return {kSystem, Processor::kX86, 0};
#elif defined(__aarch64__)
  return {kSystem, Processor::kArm64, 0};
#else
  return {kSystem, Processor::kOther, 0};
#endif
}

}  // namespace module_kind
