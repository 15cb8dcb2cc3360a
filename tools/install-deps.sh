#!/usr/bin/env bash
# Installs the Debian 12 packages that limpa-linhas needs; does nothing when all are there.
# Alone, what building, running and testing on Linux need; each option adds what one more job
# needs, and --all everything CI runs.
#   --package    the Debian package and its checks (tools/check-package.sh)
#   --windows    the Windows build, its tests under Wine and the installer (tools/check-windows.sh)
#   --emulated   other processors under qemu-user: x86-64 without AVX-512 or AVX, and 64-bit ARM
#   --style      the style check (clang-format)
#   --fuzz       the fuzzer (clang)
#   --bench      bench/compare (hyperfine, GNU time)
set -euo pipefail

packages=(
    cmake g++ make pkg-config
    libwxgtk3.2-dev libgtk-3-dev libcli11-dev
    libgtest-dev libbenchmark-dev libx11-dev librsvg2-bin
    xvfb xauth xdotool xclip python3
    desktop-file-utils libglib2.0-bin xdg-utils shared-mime-info man-db
)
package_tools=(desktop-file-utils appstream man-db dpkg-dev file libglib2.0-bin lintian x11-utils imagemagick)
windows_tools=(g++-mingw-w64-x86-64-posix wine64 wine libz-mingw-w64-dev nsis xz-utils imagemagick)
emulated_tools=(g++-aarch64-linux-gnu qemu-user)
style_tools=(clang-format)
fuzz_tools=(clang-14)
bench_tools=(time hyperfine)

for option in "$@"; do
    case "$option" in
        --package) packages+=("${package_tools[@]}") ;;
        --windows) packages+=("${windows_tools[@]}") ;;
        --emulated) packages+=("${emulated_tools[@]}") ;;
        --style) packages+=("${style_tools[@]}") ;;
        --fuzz) packages+=("${fuzz_tools[@]}") ;;
        --bench) packages+=("${bench_tools[@]}") ;;
        --all)
            packages+=("${package_tools[@]}" "${windows_tools[@]}" "${emulated_tools[@]}"
                "${style_tools[@]}" "${fuzz_tools[@]}" "${bench_tools[@]}")
            ;;
        *)
            echo "usage: $0 [--package] [--windows] [--emulated] [--style] [--fuzz] [--bench] [--all]" >&2
            exit 2
            ;;
    esac
done

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
