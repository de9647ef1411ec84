#!/usr/bin/env bash
# Builds the library, its example client and the deviva tool, and shows them
# at work: the client writes, lists and extracts an archive from C++; then the
# tool adds a sample folder to an archive (an empty file and an empty folder
# among it), lists it (names, then sizes and dates with -l), tests it, extracts
# it into a fresh folder, and the result is compared with the sample (bytes,
# empty files and folders with diff -r, last-write times with stat). Exits
# non-zero when anything did not come back or unzip -t finds an error.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
deviva_install_packages
deviva_fetch_zlib_source

build=${DEVIVA_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" --parallel --target deviva_demo deviva >/dev/null
client=$(realpath "$build/examples/deviva_demo")
tool=$(realpath "$build/tools/deviva")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "== The library from C++ (examples/deviva_demo)"
"$client" "$work/client"

# Prints a command as typed (the tool as plain `deviva`), then runs it.
show() {
    local arg line="\$ deviva"
    for arg in "$@"; do
        case $arg in
        *[[:space:]]*) line+=" '$arg'" ;;
        *) line+=" $arg" ;;
        esac
    done
    echo "$line"
    "$tool" "$@"
}

echo
echo "== The deviva tool"
cd "$work"
# A sample folder: text, random and repetitive files in nested folders, one
# dated on an odd second (the DOS date holds even seconds only; the extended
# timestamp the tool writes holds the exact one).
mkdir -p sample/photos/2026 sample/docs sample/empty-folder
: >sample/docs/empty.txt
seq 1 5000 | sed 's/^/line /' >sample/docs/lines.txt
echo "a small note" >sample/note.txt
head -c 300000 /dev/urandom >sample/photos/noise.bin
head -c 2000000 /dev/zero | tr '\0' 'z' >sample/photos/2026/pattern.bin
touch -d '2026-01-15 10:20:30' sample/docs/lines.txt
touch -d '2025-07-04 08:00:00' sample/note.txt
touch -d '2024-02-29 23:59:59' sample/photos/noise.bin
touch -d '1999-12-31 12:00:00' sample/photos/2026/pattern.bin
touch -d '2026-03-01 09:15:00' sample/docs/empty.txt sample/empty-folder

show add sample.zip -r sample
show put sample.zip notes/hello.txt "written by deviva put"
show list sample.zip
show list -l sample.zip
show list sample.zip --count
show test sample.zip
if unzip -tqq sample.zip >/dev/null 2>&1; then
    echo "(unzip -t: no errors)"
else
    echo "(unzip -t: ERRORS)"
    exit 1
fi
show extract sample.zip -d unpacked

echo
diff -r sample unpacked/sample
echo "bytes: diff -r finds sample/ and unpacked/sample/ identical (empty file and folder included)"
files=0
for file in $(cd sample && find . -type f | sort); do
    files=$((files + 1))
    if [ "$(stat -c %Y "sample/$file")" != "$(stat -c %Y "unpacked/sample/$file")" ]; then
        echo "times: $file differs: $(stat -c %y "sample/$file") vs $(stat -c %y "unpacked/sample/$file")"
        exit 1
    fi
done
echo "times: all $files files have their last-write times back, e.g."
stat -c '  %y  %n' sample/photos/noise.bin unpacked/sample/photos/noise.bin

echo
echo "A file changed after extraction is kept by the time rule (a notice, exit 0):"
touch unpacked/sample/note.txt
show extract sample.zip -d unpacked sample/note.txt
echo "and replaced with --overwrite-newer:"
show extract sample.zip -d unpacked --overwrite-newer sample/note.txt
