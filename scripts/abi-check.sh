#!/usr/bin/env bash
# Compares the ABI of a built libdeVivA.so with the committed baseline
# (abi/deVivA.abi): the interface may only grow, so any change that abidiff
# reports (a removed or changed symbol, a changed type of the public headers)
# fails. Added symbols are allowed.
#   scripts/abi-check.sh BUILD_DIR              check (a RelWithDebInfo build:
#                                               abidiff needs debug information)
#   scripts/abi-check.sh --baseline BUILD_DIR   remake the baseline (at a minor release)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
deviva_install_packages

remake=false
if [ "${1:-}" = --baseline ]; then
    remake=true
    shift
fi
build=${1:-build}
library="$build/libdeVivA.so"
if $remake; then
    abidw --headers-dir include --no-corpus-path --out-file abi/deVivA.abi "$library"
    echo "abi: baseline remade from $library"
    exit 0
fi
if abidiff --no-added-syms --hd2 include abi/deVivA.abi "$library"; then
    echo "abi: $library keeps the interface of abi/deVivA.abi"
else
    status=$?
    echo "abi: $library breaks the interface of abi/deVivA.abi (abidiff exit $status)" >&2
    exit "$status"
fi
