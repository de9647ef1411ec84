#!/usr/bin/env bash
# Builds the library and runs the demo: writes an archive from a sample folder,
# lists it, extracts it into a fresh folder and shows that it all came back.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
deviva_install_packages

build=${DEVIVA_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" --parallel --target deviva_demo >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/examples/deviva_demo" "$work"
