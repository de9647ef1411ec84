# Sourced by the other scripts: installs what building and testing need on a
# Debian machine (as root through apt-get), or names the missing packages.
# shellcheck shell=bash

DEVIVA_PACKAGES=(cmake ninja-build g++ pkg-config zlib1g-dev libgtest-dev googletest
    python3 zip unzip tzdata dpkg-dev xz-utils bzip2 binutils libarchive-tools 7zip strace libisal-dev)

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
