#!/usr/bin/env bash
# Builds the library and runs the test suite under AddressSanitizer (leaks
# included) and UndefinedBehaviorSanitizer, in its own build directory. Tests
# labelled `slow` or `nosan` are left out.
#   scripts/sanitize.sh [BUILD_DIR]   (default: build-sanitize)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
deviva_install_packages
deviva_fetch_zlib_source

build=${1:-build-sanitize}
deviva_configure_sanitized "$build" address,undefined -fno-sanitize-recover=all
cmake --build "$build" --parallel
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" --timeout 1800 -LE 'slow|nosan'
