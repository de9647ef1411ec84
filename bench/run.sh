#!/usr/bin/env bash
# Benchmarks deVivA against its peers (bsdtar, Info-ZIP zip/unzip, python's
# zipfile, 7zz, pigz) and against in-process zlib limits; writes
# bench/results.md and bench/ratios.png. --tiny runs every shape small (a
# smoke run) and writes its results beside the corpus instead.
#   bench/run.sh [--tiny]
# DEVIVA_BENCH_DIR: where the corpus goes (default /tmp/deviva-bench; never
# inside the repository). DEVIVA_BENCH_BUILD: the build folder (default
# build-bench).
set -euo pipefail
cd "$(dirname "$0")/.."
tiny=()
case "${1:-}" in
"") ;;
--tiny) tiny=(--tiny) ;;
*)
    echo "usage: bench/run.sh [--tiny]" >&2
    exit 2
    ;;
esac

. scripts/deps.sh
deviva_install_packages gnuplot-nox pigz
deviva_fetch_zlib_source

build=${DEVIVA_BENCH_BUILD:-build-bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDEVIVA_WERROR=ON \
    -DDEVIVA_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target deviva_bench >/dev/null

corpus=${DEVIVA_BENCH_DIR:-/tmp/deviva-bench}
out=bench
if [ ${#tiny[@]} -gt 0 ]; then
    corpus=$corpus/tiny
    out=$corpus/results
else
    corpus=$corpus/full
fi
python=/usr/bin/python3
[ -x "$python" ] || python=python3
"$python" bench/bench.py --bin "$build/bench" --corpus "$corpus" --out "$out" "${tiny[@]}"
