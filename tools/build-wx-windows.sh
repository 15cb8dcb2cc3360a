#!/usr/bin/env bash
# Builds wxWidgets for Windows x86-64 (static, mingw-w64) from Debian's source package into a cache
# folder outside the work tree, and prints that folder; reuses it when it is already complete.
set -euo pipefail

wx_source_package=wxwidgets3.2
host=x86_64-w64-mingw32
compiler_version=$(${host}-g++-posix -dumpfullversion)

# Only what the window uses is built; every library the +dfsg source lacks is named as absent,
# since one left unspecified falls back to a bundled copy that is not there.
configure_options=(
    --host=${host} --build=x86_64-pc-linux-gnu
    --with-msw --disable-shared --enable-unicode --enable-pch
    --with-zlib=sys --with-regex=builtin
    --without-libpng --without-libjpeg --without-libtiff --without-expat --without-liblzma
    --without-libxpm --without-libmspack --without-opengl
    --disable-xrc --disable-html --disable-htmlhelp --disable-webview --disable-mediactrl
    --disable-stc --disable-richtext --disable-propgrid --disable-ribbon --disable-aui
    --disable-svg --disable-sockets --disable-webrequest --disable-protocols --disable-url
    --disable-fs_inet --disable-ipc --disable-debugreport --disable-tests --without-subdirs
)

cache_root=${LIMPA_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/limpa-linhas}
options_hash=$(printf '%s\n' "${configure_options[@]}" | sha256sum | cut -c1-12)

if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi

# The source package's version decides the folder's name, so an update of it is a new build.
if ! apt-cache showsrc "$wx_source_package" 2>/dev/null | grep -q '^Version:'; then
    # Source entries beside each binary one, same mirrors and suites, in whichever format the
    # machine lists them.
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
        sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |
            $sudo tee /etc/apt/sources.list.d/debian-src.sources >/dev/null
    else
        grep -h '^deb ' /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
            sed 's/^deb /deb-src /' | $sudo tee /etc/apt/sources.list.d/debian-src.list >/dev/null
    fi
    $sudo apt-get update -qq
fi
wx_version=$(apt-cache showsrc "$wx_source_package" | sed -n 's/^Version: //p' | sort -V | tail -n1)
prefix="$cache_root/wxmsw-${wx_version}-gcc${compiler_version}-${options_hash}"

if [ -f "$prefix/.complete" ]; then
    echo "$prefix"
    exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "Building wxWidgets ${wx_version} for Windows into $prefix (about 6 to 20 minutes)" >&2
(
    cd "$work"
    apt-get source --download-only "${wx_source_package}=${wx_version}" >/dev/null
    tar -xf ./*.orig.tar.*
    cd wxWidgets-*/
    rm -rf "$prefix"
    ./configure --prefix="$prefix" "${configure_options[@]}" \
        CC=${host}-gcc-posix CXX=${host}-g++-posix AR=${host}-ar RANLIB=${host}-ranlib \
        WINDRES=${host}-windres >configure.log 2>&1 || { tail -n 40 configure.log >&2; exit 1; }
    make -j"$(nproc)" >make.log 2>&1 || { tail -n 40 make.log >&2; exit 1; }
    make install >install.log 2>&1 || { tail -n 40 install.log >&2; exit 1; }
)
# Written last, so that an interrupted build is never taken for a complete one.
touch "$prefix/.complete"
echo "$prefix"
