#!/usr/bin/env bash
# Builds deVivA.dll for 64-bit Windows with mingw-w64 and runs the test suite
# under wine64 (tests labelled `slow` are left out).
#   scripts/windows-test.sh [BUILD_DIR]   (default: build-win)
# Extra CTest arguments may be passed in DEVIVA_CTEST_ARGS.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
deviva_install_packages g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64
deviva_generate_ja_locale
deviva_fetch_zlib_source
deviva_fetch_codec_sources

build=${1:-build-win}
mkdir -p "$build"
build=$(cd "$build" && pwd)
prefix="$build/wine"
wine64=/usr/lib/wine/wine64

cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
    -DDEVIVA_WERROR=ON -DDEVIVA_BUILD_TOOLS=ON -DDEVIVA_WINEPREFIX="$prefix" \
    -DDEVIVA_WINE64="$wine64"
cmake --build "$build" --parallel

# One persistent server for the prefix, warmed by one serial start, so that the
# parallel tests never race to start it cold. Its output goes to /dev/null: the
# server keeps inherited pipes open.
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES=winemenubuilder.exe=d TZ=Europe/Berlin
stop_server() { wineserver -k >/dev/null 2>&1 </dev/null || true; }
trap stop_server EXIT
mkdir -p "$prefix"
stop_server # one left running in this prefix, by hand or by a run that was killed
wineserver -p >/dev/null 2>&1 </dev/null
"$wine64" cmd /c exit >/dev/null 2>&1 </dev/null

# shellcheck disable=SC2086
ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" --timeout 600 -LE slow \
    ${DEVIVA_CTEST_ARGS:-}
