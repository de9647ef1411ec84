# Sourced by the other scripts: installs what building and testing need on a
# Debian machine (as root through apt-get), or names the missing packages, and
# fetches zlib's sources for the build (deviva_fetch_zlib_source) and, for the
# Windows build, those of the codecs (deviva_fetch_codec_sources), so that
# configuring changes nothing on the machine.
# shellcheck shell=bash

DEVIVA_PACKAGES=(cmake ninja-build g++ pkg-config zlib1g-dev libgtest-dev googletest
    python3 zip unzip tzdata dpkg-dev xz-utils bzip2 binutils libarchive-tools 7zip strace
    libcli11-dev libisal-dev abigail-tools libbz2-dev liblzma-dev libzstd-dev zstd libminizip-dev)

deviva_install_packages() {
    local missing=() pkg
    for pkg in "${DEVIVA_PACKAGES[@]}" "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' ||
            missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -eq 0 ]; then
        echo "deviva: installing ${missing[*]}" >&2
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -qq
        apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
    else
        echo "deviva: missing packages; run as root: apt-get install ${missing[*]}" >&2
        return 1
    fi
}

# Makes apt able to fetch source packages: as root, adds deb-src entries that
# mirror the machine's own binary entries (URIs, suites, components) and
# updates the lists. Does nothing when a deb-src entry is there already.
deviva_enable_deb_src() {
    grep -rqsE '^[[:space:]]*(deb-src[[:space:]]|Types:.*deb-src)' \
        /etc/apt/sources.list /etc/apt/sources.list.d/ && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "deviva: apt has no deb-src entry; as root, add one for your Debian archive and" \
            "run apt-get update (or configure with -DDEVIVA_ZLIB_SOURCE_DIR=...)" >&2
        return 1
    fi
    local src=/etc/apt/sources.list.d/deviva-deb-src.sources f
    : >"$src"
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] && [ "$f" != "$src" ] || continue
        awk 'BEGIN { RS=""; ORS="\n\n" }
             /(^|\n)Types:[^\n]*deb/ && !/Types:[^\n]*deb-src/ { sub(/Types:[^\n]*/, "Types: deb-src"); print }' \
            "$f" >>"$src"
    done
    if [ -f /etc/apt/sources.list ]; then
        sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' /etc/apt/sources.list \
            >/etc/apt/sources.list.d/deviva-deb-src.list
    fi
    echo "deviva: added deb-src entries; running apt-get update" >&2
    apt-get update -qq
}

# Fetches zlib's sources (for minizip) into .cache/zlib-source of the
# repository when they are not there yet, setting apt up for it first; the
# build itself only uses what this left.
deviva_fetch_zlib_source() {
    local root
    root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
    [ -f "$root/.cache/zlib-source/contrib/minizip/unzip.c" ] && return 0
    deviva_enable_deb_src
    bash "$root/cmake/fetch-zlib-source.sh" "$root/.cache/zlib-source"
}

# Fetches the sources of bzip2, xz-utils and libzstd, whose decoders the
# Windows build compiles into deVivA.dll, into .cache/ of the repository when
# they are not there yet, setting apt up for it first.
deviva_fetch_codec_sources() {
    local root
    root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
    [ -f "$root/.cache/bzip2-source/bzlib.c" ] &&
        [ -f "$root/.cache/xz-source/src/liblzma/api/lzma.h" ] &&
        [ -f "$root/.cache/zstd-source/lib/zstd.h" ] && return 0
    deviva_enable_deb_src
    bash "$root/cmake/fetch-codec-sources.sh" "$root/.cache"
}

# Configures BUILD as a Debug build with warnings as errors whose every
# compile and link has -fsanitize=SANITIZERS; EXTRA joins the compile flags.
deviva_configure_sanitized() {
    local build=$1 sanitizers=$2 extra=${3:-}
    local flags="-fsanitize=$sanitizers $extra -fno-omit-frame-pointer"
    cmake -S . -B "$build" -G Ninja -DDEVIVA_WERROR=ON -DCMAKE_BUILD_TYPE=Debug \
        -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
        -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=$sanitizers" \
        -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=$sanitizers"
}

# Generates the host locale ja_JP.UTF-8 when it is missing: wine gives a process
# started with LC_ALL=ja_JP.UTF-8 code page 932, which the Windows suite's
# double-byte name tests need. As root through Debian's locales package and
# locale-gen; otherwise it says what to run (those tests then skip).
deviva_generate_ja_locale() {
    locale -a 2>/dev/null | grep -qix 'ja_JP\.utf-\?8' && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "deviva: no ja_JP.UTF-8 locale (the code-page 932 tests will skip); as root:" \
            "apt-get install locales, add 'ja_JP.UTF-8 UTF-8' to /etc/locale.gen, run locale-gen" >&2
        return 0
    fi
    deviva_install_packages locales
    if ! grep -qs '^[[:space:]]*ja_JP\.UTF-8[[:space:]]' /etc/locale.gen; then
        echo 'ja_JP.UTF-8 UTF-8' >>/etc/locale.gen
    fi
    echo "deviva: generating the locale ja_JP.UTF-8" >&2
    locale-gen >/dev/null
}
