# Cross-building plugin.dll and kavix.exe for 64-bit Windows with mingw-w64,
# running the tests under wine.
#   -DKAVIX_MINGW_GMP=<prefix>   a static GMP built for mingw (scripts/build-gmp-mingw)
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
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
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KAVIX_MINGW_GMP)
list(APPEND CMAKE_FIND_ROOT_PATH "${KAVIX_MINGW_GMP}")
set(ENV{PKG_CONFIG_LIBDIR} "${KAVIX_MINGW_GMP}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Everything static, so that the DLL and the programs import system DLLs only.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ -Wl,--no-insert-timestamp")

set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run")
