# Cross build of the module alone for 64-bit ARM Windows with Debian's clang and lld. Debian has
# no MinGW-w64 runtime for ARM64, so nothing but the module is built: it needs none (no C runtime,
# KERNEL32 its only import, through an import library made at build time). Headers: MinGW-w64's
# Windows headers, which serve every architecture, and the header-only parts of the C++ library
# the module uses, taken from the x86-64 MinGW-w64 compiler.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ARM64)
set(MINGW_ARCH aarch64)
set(LUMIVAR_MODULE_ONLY ON CACHE BOOL "" FORCE)

set(target aarch64-w64-mingw32)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${target})
set(CMAKE_CXX_COMPILER_TARGET ${target})
# Links see the compile flags too; the include options mean nothing there.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fuse-ld=lld -Wno-unused-command-line-argument")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-fuse-ld=lld -Wno-unused-command-line-argument")

set(libstdcxx /usr/lib/gcc/x86_64-w64-mingw32/12-posix/include/c++)
execute_process(COMMAND clang -print-resource-dir OUTPUT_VARIABLE clang_resources
                OUTPUT_STRIP_TRAILING_WHITESPACE)
string(JOIN " " include_flags -nostdinc -nostdinc++ -isystem ${libstdcxx}
       -isystem ${libstdcxx}/x86_64-w64-mingw32 -isystem ${clang_resources}/include
       -isystem /usr/share/mingw-w64/include)
set(CMAKE_CXX_FLAGS_INIT "${include_flags}")
set(CMAKE_C_FLAGS_INIT "${include_flags}")

# No Windows libraries by default: the module names the one it imports.
set(CMAKE_CXX_STANDARD_LIBRARIES "" CACHE STRING "" FORCE)
set(CMAKE_C_STANDARD_LIBRARIES "" CACHE STRING "" FORCE)

# The version resource is compiled to a .res file, which lld links as it is.
set(LUMIVAR_LLVM_RC llvm-rc)
set(LUMIVAR_LLVM_DLLTOOL llvm-dlltool)

# Compiler checks build static libraries: there is no C runtime to link a program with.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
