#!/usr/bin/env bash
# Fetches zlib's source tree (which carries contrib/minizip) from Debian's `zlib`
# source package, at the same version as the installed zlib1g, and unpacks it
# into DEST. Run by the build when DEST holds no contrib/minizip yet.
#
# usage: fetch-zlib-source.sh DEST
set -euo pipefail

dest=${1:?usage: fetch-zlib-source.sh DEST}
if [ -f "$dest/contrib/minizip/unzip.c" ]; then
  exit 0
fi

version=$(dpkg-query -W -f='${Version}' zlib1g 2>/dev/null || true)
if [ -z "$version" ]; then
  echo "fetch-zlib-source: zlib1g is not installed; install zlib1g-dev, or point" >&2
  echo "  DEVIVA_ZLIB_SOURCE_DIR at an unpacked zlib source tree" >&2
  exit 1
fi

has_deb_src() {
  grep -rqsE '^[[:space:]]*(deb-src[[:space:]]|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/
}

if ! has_deb_src; then
  if [ "$(id -u)" -ne 0 ]; then
    cat >&2 <<MSG
fetch-zlib-source: apt has no deb-src entry, so 'apt-get source zlib' cannot work.
  As root, add one for your Debian archive and update, for example:
    printf 'Types: deb-src\nURIs: http://deb.debian.org/debian\nSuites: $(. /etc/os-release; echo "$VERSION_CODENAME")\nComponents: main\n' > /etc/apt/sources.list.d/deviva-src.sources
    apt-get update
  or configure with -DDEVIVA_ZLIB_SOURCE_DIR=/path/to/zlib-source.
MSG
    exit 1
  fi
  # Mirror the machine's own binary entries (URIs, suites, components) as deb-src.
  src=/etc/apt/sources.list.d/deviva-deb-src.sources
  : >"$src"
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && [ "$f" != "$src" ] || continue
    awk 'BEGIN { RS=""; ORS="\n\n" }
         /(^|\n)Types:[^\n]*deb/ && !/Types:[^\n]*deb-src/ { sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$f" >>"$src"
  done
  if [ -f /etc/apt/sources.list ]; then
    sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' /etc/apt/sources.list >/etc/apt/sources.list.d/deviva-deb-src.list
  fi
  echo "fetch-zlib-source: added deb-src entries; running apt-get update" >&2
  apt-get update -qq
fi

if ! command -v dpkg-source >/dev/null; then
  if [ "$(id -u)" -eq 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq dpkg-dev xz-utils bzip2 >/dev/null
  else
    echo "fetch-zlib-source: dpkg-source is missing; run: apt-get install dpkg-dev" >&2
    exit 1
  fi
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && apt-get source -qq "zlib=$version" 2>&1 | grep -v 'unsandboxed' >&2 || true)
tree=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'zlib-*' | head -n 1)
if [ -z "$tree" ] || [ ! -f "$tree/contrib/minizip/unzip.c" ]; then
  echo "fetch-zlib-source: 'apt-get source zlib=$version' gave no contrib/minizip" >&2
  exit 1
fi
mkdir -p "$(dirname "$dest")"
rm -rf "$dest"
mv "$tree" "$dest"
echo "fetch-zlib-source: zlib $version sources in $dest" >&2
