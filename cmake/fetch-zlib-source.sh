#!/usr/bin/env bash
# Fetches zlib's source tree (which carries contrib/minizip) from Debian's `zlib`
# source package, at the same version as the installed zlib1g, and unpacks it
# into DEST. Run by the build when DEST holds no contrib/minizip yet.
#
# It changes nothing on the machine: it uses apt's deb-src entries and
# dpkg-source as they are set up, and when they are not, it says what to run
# (scripts/deps.sh's deviva_fetch_zlib_source sets them up as root).
#
# usage: fetch-zlib-source.sh DEST
set -euo pipefail

dest=${1:?usage: fetch-zlib-source.sh DEST}
if [ -f "$dest/contrib/minizip/unzip.c" ]; then
  exit 0
fi

how_to_set_up() {
  cat >&2 <<MSG
fetch-zlib-source: $1
  Set it up and fetch the sources with (as root):
    bash -c '. scripts/deps.sh && deviva_install_packages && deviva_fetch_zlib_source'
  (scripts/test.sh and the other scripts do this before they configure), or
  configure with -DDEVIVA_ZLIB_SOURCE_DIR=/path/to/an/unpacked/zlib-source.
MSG
  exit 1
}

version=$(dpkg-query -W -f='${Version}' zlib1g 2>/dev/null || true)
[ -n "$version" ] || how_to_set_up "zlib1g is not installed (no version to fetch)."
grep -rqsE '^[[:space:]]*(deb-src[[:space:]]|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/ ||
  how_to_set_up "apt has no deb-src entry, so 'apt-get source zlib' cannot work."
command -v dpkg-source >/dev/null || how_to_set_up "dpkg-source (package dpkg-dev) is missing."

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && apt-get source -qq "zlib=$version" 2>&1 | grep -v 'unsandboxed' >&2 || true)
tree=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'zlib-*' | head -n 1)
if [ -z "$tree" ] || [ ! -f "$tree/contrib/minizip/unzip.c" ]; then
  echo "fetch-zlib-source: 'apt-get source zlib=$version' gave no contrib/minizip" >&2
  echo "  (an apt list older than the deb-src entry? as root: apt-get update)" >&2
  exit 1
fi
mkdir -p "$(dirname "$dest")"
rm -rf "$dest"
mv "$tree" "$dest"
echo "fetch-zlib-source: zlib $version sources in $dest" >&2
