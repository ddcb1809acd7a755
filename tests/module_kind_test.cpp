// What kind of module a file is, read from its header before anything is loaded: every machine
// a worker may exist for, and headers that are cut short or lie.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "loader/module_kind.h"
#include "testing/module_headers.h"

namespace {

using module_headers::Bytes;
using module_headers::Elf;
using module_headers::kElf386;
using module_headers::kElfAarch64;
using module_headers::kElfX86_64;
using module_headers::kPeAmd64;
using module_headers::kPeArm64;
using module_headers::kPeI386;
using module_headers::Pe;
using module_kind::Processor;
using module_kind::System;

TEST(ModuleKind, TellsEachKindFromItsHeader) {
  // The processor follows the ELF class and machine together: class 1 with the x86-64 machine is
  // kOther. A big-endian header's two-byte machine field reads as 0x1234, both bytes in order.
  const struct {
    const char* what;
    Bytes header;
    System system;
    Processor processor;
    // The exact text Describe gives for the kind; a kOther machine appears in hex, as 0x5064 or
    // 0x3E.
    const char* described;
  } cases[] = {
      {"PE i386", Pe(kPeI386), System::kWindows, Processor::kX86, "a 32-bit Windows module"},
      {"PE x86-64", Pe(kPeAmd64), System::kWindows, Processor::kX86_64, "a 64-bit Windows module"},
      {"PE ARM64", Pe(kPeArm64), System::kWindows, Processor::kArm64, "an ARM64 Windows module"},
      {"PE far into the file", Pe(kPeAmd64, 0x8000, 0x9000), System::kWindows, Processor::kX86_64,
       "a 64-bit Windows module"},
      {"PE of another machine", Pe(0x5064), System::kWindows, Processor::kOther,
       "a Windows module for machine 0x5064"},
      {"ELF 32-bit i386", Elf(1, kElf386), System::kLinux, Processor::kX86,
       "a 32-bit Linux module"},
      {"ELF 64-bit x86-64", Elf(2, kElfX86_64), System::kLinux, Processor::kX86_64,
       "a 64-bit Linux module"},
      {"ELF 64-bit AArch64", Elf(2, kElfAarch64), System::kLinux, Processor::kArm64,
       "a 64-bit ARM Linux module"},
      {"ELF 32-bit ARM", Elf(1, 40), System::kLinux, Processor::kArm, "a 32-bit ARM Linux module"},
      {"ELF 32-bit x86-64 (x32)", Elf(1, kElfX86_64), System::kLinux, Processor::kOther,
       "a Linux module for machine 0x3E"},
      {"ELF big-endian PowerPC", Elf(2, 21, true), System::kLinux, Processor::kOther,
       "a Linux module for machine 0x15"},
      {"ELF big-endian, a machine field of two bytes", Elf(2, 0x1234, true), System::kLinux,
       Processor::kOther, "a Linux module for machine 0x1234"},
  };
  for (const auto& c : cases) {
    std::string problem;
    // problem carries the reason KindOf gives, and it is printed when KindOf returns nothing.
    const auto kind = module_kind::KindOf(c.header.data(), c.header.size(), problem);
    ASSERT_TRUE(kind) << c.what << ": " << problem;
    EXPECT_EQ(kind->system, c.system) << c.what;
    EXPECT_EQ(kind->processor, c.processor) << c.what;
    EXPECT_EQ(module_kind::Describe(*kind), c.described) << c.what;
  }
}

TEST(ModuleKind, SaysWhyAHeaderIsNoModule) {
  Bytes mz_only = Pe(kPeI386);
  // Changing byte 0x80 alone turns the header into an MS-DOS program without a PE header, so the
  // Pe helper puts its signature there for these arguments.
  mz_only[0x80] = 'N';  // "NE": a 16-bit program
  // The offset appears in decimal, with 0xFFFFFFFF as 4294967295, so it is read unsigned; only the
  // first 512 bytes are searched, and 508 is already refused.
  const struct {
    const char* what;
    Bytes header;
    const char* problem;
  } cases[] = {
      {"empty", {}, "no module: neither a Windows (PE) nor a Linux (ELF) one"},
      {"text", Bytes{'#', '!', '/', 'b'},
       "no module: neither a Windows (PE) nor a Linux (ELF) one"},
      {"MZ cut short", Bytes{'M', 'Z', 0, 0}, "no module: an MS-DOS header cut short"},
      {"MZ without PE", mz_only, "no module: an MS-DOS program without a PE header"},
      {"e_lfanew past the bytes", Pe(kPeI386, 0x1FC),
       "no module: its PE header would lie at 508, "
       "past the first 512 bytes"},
      {"e_lfanew of 4 GiB", Pe(kPeI386, 0xFFFFFFFF),
       "no module: its PE header would lie at "
       "4294967295, past the first 512 bytes"},
      {"ELF cut short", Bytes{0x7F, 'E', 'L', 'F', 2, 1}, "no module: an ELF header cut short"},
      {"ELF of class 3", Elf(3, kElfX86_64), "no module: an ELF header of class 3 and data 1"},
  };
  for (const auto& c : cases) {
    std::string problem;
    EXPECT_FALSE(module_kind::KindOf(c.header.data(), c.header.size(), problem)) << c.what;
    // Each refusal is compared word for word, so any change to a message's wording has to be made
    // in these cases too.
    EXPECT_EQ(problem, c.problem) << c.what;
  }
}

// The build's own kind, which the module it builds is.
TEST(ModuleKind, KnowsThisBuildsOwnKind) {
  const module_kind::ModuleKind kind = module_kind::ThisBuild();
#if defined(_WIN32)
  EXPECT_EQ(kind.system, System::kWindows);
#else
  EXPECT_EQ(kind.system, System::kLinux);
#endif
  // The check expects an x86-family build, taken as 64-bit when pointers are eight bytes and
  // 32-bit otherwise.
  EXPECT_EQ(kind.processor, sizeof(void*) == 8 ? Processor::kX86_64 : Processor::kX86);
}

}  // namespace
