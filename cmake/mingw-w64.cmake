# Cross build for 64-bit Windows with Debian's mingw-w64 (the posix thread
# model, which GoogleTest needs), run under wine64:
#   cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
# scripts/windows-test.sh does this, and runs the suite.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(DEVIVA_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${DEVIVA_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${DEVIVA_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${DEVIVA_MINGW_TRIPLE}-windres)

# Target libraries and headers (zlib from libz-mingw-w64-dev) come from the
# mingw root only; programs (python3, zip, unzip for the tests) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${DEVIVA_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# zlib goes into deVivA.dll itself (libz.a, not the import library of zlib1.dll).
set(ZLIB_USE_STATIC_LIBS ON)

# Tests run under wine64 in a prefix of the build directory, in a pinned time
# zone: Windows converts every file time with the offset in force now, so the
# zone decides what the local times of the tests are.
set(DEVIVA_WINE64 /usr/lib/wine/wine64 CACHE FILEPATH "The wine64 loader that runs the tests")
set(DEVIVA_WINEPREFIX "${CMAKE_BINARY_DIR}/wine" CACHE PATH "The wine prefix of the tests")
set(CMAKE_CROSSCOMPILING_EMULATOR
    env WINEDEBUG=-all WINEDLLOVERRIDES=winemenubuilder.exe=d
    "WINEPREFIX=${DEVIVA_WINEPREFIX}" TZ=Europe/Berlin ${DEVIVA_WINE64})
