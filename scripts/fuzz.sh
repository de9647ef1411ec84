#!/usr/bin/env bash
# Builds the libFuzzer targets with clang-14 under AddressSanitizer (leaks
# included) and UndefinedBehaviorSanitizer, replays the committed regression
# inputs, generates a seed corpus, and runs every target for SECONDS (one job
# per target, in parallel). Fails on any crash, hang, leak or broken check.
#   scripts/fuzz.sh [SECONDS]   (default: 60; build directory: $DEVIVA_FUZZ_BUILD_DIR
#                               or build-fuzz)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
deviva_install_packages clang-14 libclang-rt-14-dev
deviva_fetch_zlib_source

seconds=${1:-60}
build=${DEVIVA_FUZZ_BUILD_DIR:-build-fuzz}
targets=(fuzz_reader fuzz_writer fuzz_inflate fuzz_deflate64)

flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -g"
CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DDEVIVA_WERROR=ON -DDEVIVA_BUILD_FUZZERS=ON -DDEVIVA_BUILD_TESTS=OFF \
    -DDEVIVA_BUILD_EXAMPLES=OFF -DDEVIVA_BUILD_TOOLS=OFF -DDEVIVA_BUILD_BENCH=OFF \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build "$build" --parallel --target "${targets[@]}"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
options=(-timeout=10 -rss_limit_mb=2048 -max_len=65536 -print_final_stats=1)

# The inputs that once broke a target, replayed first.
for target in "${targets[@]}"; do
    regressions=(tests/data/"$target"/*)
    if [ -e "${regressions[0]}" ]; then
        "$build/fuzz/$target" "${options[@]}" "${regressions[@]}" >"$build/$target-regressions.log" 2>&1 ||
            { cat "$build/$target-regressions.log"; echo "fuzz: $target fails a regression input" >&2; exit 1; }
    fi
done

work="$build/fuzz-run"
rm -rf "$work/seeds" "$work/artifacts"
for target in "${targets[@]}"; do mkdir -p "$work/seeds/$target"; done
mkdir -p "$work/artifacts"
python3 fuzz/make_seeds.py "$work/seeds/fuzz_reader"
printf 'seed' >"$work/seeds/fuzz_writer/one"
# Raw deflate streams of text and bytes at every kind of block, behind the
# byte that picks the piece sizes.
python3 - "$work/seeds/fuzz_inflate" <<'PY'
import os, random, sys, zlib
random.seed(7)
texts = [b"", b"a", b"hello, hello, hello " * 50, bytes(random.randrange(256) for _ in range(3000)),
         bytes(random.randrange(4) for _ in range(20000))]
n = 0
for text in texts:
    for level, strategy in [(0, 0), (1, 0), (6, 0), (9, 0), (6, zlib.Z_FIXED), (6, zlib.Z_HUFFMAN_ONLY)]:
        deflater = zlib.compressobj(level, zlib.DEFLATED, -15, 9, strategy)
        stream = deflater.compress(text) + deflater.flush()
        for pick in (0, 0x95, 0x6a, 0xff):
            with open(os.path.join(sys.argv[1], "s%03d" % n), "wb") as f:
                f.write(bytes([pick]) + stream)
            n += 1
PY
# For our inflater: the same raw deflate streams (a first byte below 0x80: a
# stream), 7zz's Deflate64 streams of matches past 32 KiB, runs and text, and
# scripts (a first byte from 0x80: a script of tokens the target writes out).
python3 - "$work/seeds/fuzz_deflate64" "$work/seeds/fuzz_inflate" "$work/7zz" <<'PY'
import os, random, shutil, struct, subprocess, sys, zipfile
random.seed(9)
out, deflate, scratch = sys.argv[1], sys.argv[2], os.path.abspath(sys.argv[3])
for name in os.listdir(deflate):
    data = open(os.path.join(deflate, name), "rb").read()
    open(os.path.join(out, name), "wb").write(bytes([data[0] & 0x7f]) + data[1:])
shutil.rmtree(scratch, ignore_errors=True)
os.makedirs(scratch)
files = {"r40": random.randbytes(40 * 1024) * 3, "r60": random.randbytes(60 * 1024) * 2,
         "runs": b"x" * 30000 + b"y" * 9000,
         "text": b"".join(b"line %d of the text\n" % (i * 7919 % 1000) for i in range(4000))}
for name, data in files.items():
    open(os.path.join(scratch, name), "wb").write(data)
archive = os.path.join(scratch, "a.zip")
subprocess.run(["7zz", "a", "-tzip", "-mm=Deflate64", "-bso0", archive] + sorted(files),
               cwd=scratch, check=True)
raw = open(archive, "rb").read()
for info in zipfile.ZipFile(archive).infolist():
    start = info.header_offset + 30 + sum(struct.unpack_from("<HH", raw, info.header_offset + 26))
    for pick in (0x00, 0x3b):
        with open(os.path.join(out, "d64-%s-%02x" % (info.filename, pick)), "wb") as f:
            f.write(bytes([pick]) + raw[start:start + info.compress_size])
for n in range(24):
    script = bytes(random.randrange(256) for _ in range(random.randrange(1, 600)))
    open(os.path.join(out, "script%02d" % n), "wb").write(bytes([0x80 | n * 5]) + script)
PY

pids=()
for target in "${targets[@]}"; do
    mkdir -p "$work/corpus/$target"
    dict=()
    [ -f "fuzz/$target.dict" ] && dict=(-dict="fuzz/$target.dict")
    "$build/fuzz/$target" "${options[@]}" -max_total_time="$seconds" \
        -artifact_prefix="$work/artifacts/$target-" "${dict[@]}" \
        "$work/corpus/$target" "$work/seeds/$target" >"$work/$target.log" 2>&1 &
    pids+=($!)
done
failed=0
for i in "${!targets[@]}"; do
    target=${targets[$i]}
    if wait "${pids[$i]}"; then
        executed=$(grep -ao 'stat::number_of_executed_units: *[0-9]*' "$work/$target.log" | grep -o '[0-9]*$')
        echo "fuzz: $target passed, ${executed:-?} inputs tried in ${seconds}s"
    else
        failed=1
        tail -n 60 "$work/$target.log"
        echo "fuzz: $target FAILED (log: $work/$target.log, inputs: $work/artifacts/)" >&2
    fi
done
exit "$failed"
