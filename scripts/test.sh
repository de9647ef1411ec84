#!/usr/bin/env bash
# Builds the library and runs the whole test suite.
#   scripts/test.sh [BUILD_DIR]   (default: build)
# Extra CMake arguments may be passed in DEVIVA_CMAKE_ARGS; extra CTest arguments
# in DEVIVA_CTEST_ARGS (for example: -LE slow).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
deviva_install_packages
deviva_fetch_zlib_source

build=${1:-build}
# shellcheck disable=SC2086
cmake -S . -B "$build" -G Ninja -DDEVIVA_WERROR=ON ${DEVIVA_CMAKE_ARGS:-}
cmake --build "$build" --parallel
# shellcheck disable=SC2086
ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" --timeout 1800 ${DEVIVA_CTEST_ARGS:-}
