#!/usr/bin/env bash
# Builds the library and the tests of everything that runs on threads under
# ThreadSanitizer in their own build directory and runs them: parallel
# deflate (ParallelDeflate.* and, with their preloaded shim, which
# ThreadSanitizer takes, ParallelReadFaults.*), whole-archive extraction and
# packing (Whole.*, Pack.*), caller sources (Sources.*) and racing writers.
# ISA-L's inflate is assembly that ThreadSanitizer does not instrument: its
# own memory accesses are not checked, the library's around it are.
#   scripts/tsan.sh [BUILD_DIR]   (default: build-tsan)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
deviva_install_packages
deviva_fetch_zlib_source

build=${1:-build-tsan}
deviva_configure_sanitized "$build" thread
cmake --build "$build" --parallel --target deviva_parallel_tests deviva_parallel_fault_writer \
    deviva_read_fault_shim deviva_archive_tests
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" --timeout 1800 \
    -R '^(Parallel(Deflate|ReadFaults)|Whole|Pack|Sources)[.]|^Commit[.]TwoWriters'
