# Cross-building plugin.dll and kavix.exe for Windows with mingw-w64, running
# the tests under wine.
#   -DKAVIX_MINGW_GMP=<prefix>   a static GMP built for mingw (scripts/build-gmp-mingw)
#   -DKAVIX_MINGW_ARCH=i686      for 32-bit hosts (default x86_64)
if(NOT KAVIX_MINGW_ARCH)
  set(KAVIX_MINGW_ARCH x86_64)
endif()
if(NOT KAVIX_MINGW_ARCH MATCHES "^(x86_64|i686)$")
  message(FATAL_ERROR "KAVIX_MINGW_ARCH is x86_64 or i686, not ${KAVIX_MINGW_ARCH}")
endif()
set(triple ${KAVIX_MINGW_ARCH}-w64-mingw32)
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${KAVIX_MINGW_ARCH})

set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Only the mingw GMP, never the build machine's: scripts/build-gmp-mingw
# builds it and prints where.
if(NOT KAVIX_MINGW_GMP)
  message(FATAL_ERROR "No GMP for mingw given: -DKAVIX_MINGW_GMP=\"$(scripts/build-gmp-mingw)\"")
endif()
# Checks that configure runs read this file again, and need it too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KAVIX_MINGW_GMP KAVIX_MINGW_ARCH)
list(APPEND CMAKE_FIND_ROOT_PATH "${KAVIX_MINGW_GMP}")
set(ENV{PKG_CONFIG_LIBDIR} "${KAVIX_MINGW_GMP}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Everything static, so that the DLL and the programs import system DLLs only.
# A 32-bit program is large-address-aware: 4 GB of address space under 64-bit
# Windows rather than 2 (the flag is the program's; the DLL lives in it).
set(link "-static -static-libgcc -static-libstdc++")
if(KAVIX_MINGW_ARCH STREQUAL i686)
  string(APPEND link " -Wl,--large-address-aware")
endif()
set(CMAKE_EXE_LINKER_FLAGS_INIT "${link}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${link} -Wl,--no-insert-timestamp")

set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run")
