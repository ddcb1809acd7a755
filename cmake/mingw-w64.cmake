# Cross build for Windows with Debian's MinGW-w64; MINGW_ARCH is i686 or x86_64. Test programs
# run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${MINGW_ARCH})
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES MINGW_ARCH)
set(CMAKE_C_COMPILER ${MINGW_ARCH}-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_ARCH}-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_ARCH}-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_ARCH}-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# Windows programs run under Wine with the environment they need set here, not inherited from
# whoever runs them: a prefix of the build tree's own, a UTF-8 locale (Wine spells file names in
# it, and writes none that the locale cannot), no debug chatter, no prompt for Mono or Gecko, and
# for 32-bit Wine under qemu-i386 the address space it must reserve to map its shared data.
set(wine_environment
  WINEPREFIX=${CMAKE_CURRENT_LIST_DIR}/../build/wine-prefix WINEARCH=win64 WINEDEBUG=-all
  WINEDLLOVERRIDES=mscoree,mshtml= LC_ALL=C.UTF-8 QEMU_RESERVED_VA=0xf7000000)
if(MINGW_ARCH STREQUAL "x86_64")
  set(CMAKE_CROSSCOMPILING_EMULATOR env ${wine_environment} /usr/lib/wine/wine64)
else()
  set(CMAKE_CROSSCOMPILING_EMULATOR env ${wine_environment} /usr/lib/wine/wine)
endif()
