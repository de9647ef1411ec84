#!/usr/bin/env bash
# Fetches the sources of bzip2, xz-utils (liblzma) and libzstd from Debian's
# source packages and unpacks each into DEST/bzip2-source, DEST/xz-source and
# DEST/zstd-source, for the Windows build (cmake/codecs.cmake), which compiles
# their decoders into deVivA.dll. Each is fetched at the version of the
# installed Linux library where apt still has that source, else at the newest
# one that it can fetch. A tree that is there already is kept.
#
# It changes nothing on the machine: it uses apt's deb-src entries and
# dpkg-source as they are set up, and when they are not, it says what to run
# (scripts/deps.sh's deviva_fetch_codec_sources sets them up as root).
#
# usage: fetch-codec-sources.sh DEST
set -euo pipefail

dest=${1:?usage: fetch-codec-sources.sh DEST}

how_to_set_up() {
  cat >&2 <<MSG
fetch-codec-sources: $1
  Set it up and fetch the sources with (as root):
    bash -c '. scripts/deps.sh && deviva_install_packages && deviva_fetch_codec_sources'
  (scripts/windows-test.sh does this before it configures).
MSG
  exit 1
}

# fetch SOURCE_PACKAGE BINARY_PACKAGE TREE FILE_IN_TREE
fetch() {
  local source=$1 binary=$2 tree=$dest/$3 marker=$4 version work unpacked
  [ -f "$tree/$marker" ] && return 0
  grep -rqsE '^[[:space:]]*(deb-src[[:space:]]|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/ ||
    how_to_set_up "apt has no deb-src entry, so 'apt-get source $source' cannot work."
  command -v dpkg-source >/dev/null || how_to_set_up "dpkg-source (package dpkg-dev) is missing."
  # A binary-only rebuild (+b1) has the source version without its suffix.
  # Then every version apt lists, newest first: a mirror may lack one.
  version=$(dpkg-query -W -f='${Version}' "$binary" 2>/dev/null | sed 's/+b[0-9]*$//' || true)
  work=$(mktemp -d)
  # shellcheck disable=SC2064
  trap "rm -rf '$work'" RETURN
  for candidate in $version $(apt-cache showsrc "$source" 2>/dev/null |
    sed -n 's/^Version: //p' | sort -rV); do
    rm -rf "${work:?}"/*
    if (cd "$work" && apt-get source -qq "$source=$candidate" >"$work/log" 2>&1); then
      [ "$candidate" = "$version" ] ||
        echo "fetch-codec-sources: $source at $candidate (none at ${version:-no version})" >&2
      break
    fi
  done
  unpacked=$(find "$work" -mindepth 1 -maxdepth 1 -type d | head -n 1)
  if [ -z "$unpacked" ] || [ ! -f "$unpacked/$marker" ]; then
    echo "fetch-codec-sources: 'apt-get source $source' gave no $marker" >&2
    echo "  (an apt list older than the deb-src entry? as root: apt-get update)" >&2
    exit 1
  fi
  mkdir -p "$dest"
  rm -rf "$tree"
  mv "$unpacked" "$tree"
  echo "fetch-codec-sources: $source $(basename "$unpacked") sources in $tree" >&2
}

fetch bzip2 libbz2-1.0 bzip2-source bzlib.c
fetch xz-utils liblzma5 xz-source src/liblzma/api/lzma.h
fetch libzstd libzstd1 zstd-source lib/zstd.h
