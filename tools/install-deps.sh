#!/usr/bin/env bash
# Installs the Debian 12 packages that building and testing limpa-linhas need; does nothing when all are there.
set -euo pipefail

packages=(
    cmake g++ make pkg-config
    libwxgtk3.2-dev libcli11-dev
    libgtest-dev libbenchmark-dev libx11-dev
    xvfb xauth xdotool xclip imagemagick
    time hyperfine python3
    clang-format clang-14
    desktop-file-utils appstream man-db dpkg-dev libglib2.0-bin lintian
    g++-mingw-w64-x86-64-posix wine64 wine libz-mingw-w64-dev nsis xz-utils
    g++-aarch64-linux-gnu qemu-user
)

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
