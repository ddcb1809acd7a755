// The module links no C runtime, so the copies and fills that the compiler turns into calls of
// memcpy and memset land here. The row reversal moves the whole picture through memcpy, so these
// must run at memory speed: on x86 the string instructions, which modern processors run at full
// bandwidth; elsewhere (ARM64) the portable loops.
#include <cstddef>

#include "plugin/portable_memory.h"

#if defined(__i386__) || defined(__x86_64__)

extern "C" void* memcpy(void* destination, const void* source, size_t size) {
  void* const start = destination;
  asm volatile("rep movsb" : "+D"(destination), "+S"(source), "+c"(size) : : "memory");
  return start;
}

extern "C" void* memset(void* destination, int value, size_t size) {
  void* const start = destination;
  asm volatile("rep stosb" : "+D"(destination), "+c"(size) : "a"(value) : "memory");
  return start;
}

#else

extern "C" void* memcpy(void* destination, const void* source, size_t size) {
  portable_memory::Copy(destination, source, size);
  return destination;
}

extern "C" void* memset(void* destination, int value, size_t size) {
  portable_memory::Fill(destination, value, size);
  return destination;
}

#endif

#if defined(__aarch64__)
// The stack probe that ARM64 Windows code calls before a frame larger than a page, with the
// frame's size in 16-byte units in x15. It touches the frame's pages from the top down, so that
// the stack grows through its guard page one page at a time; it changes only x16 and x17, the
// registers a call may always change.
asm(R"(
  .text
  .globl __chkstk
  .p2align 2
__chkstk:
  lsl x16, x15, #4
  mov x17, sp
1:
  sub x17, x17, #4096
  subs x16, x16, #4096
  ldrb wzr, [x17]
  b.gt 1b
  ret
)");
#endif
