#!/usr/bin/env bash
# Builds the Debian package as the README says (cmake --preset package), twice in two folders to
# show that one commit gives the same bytes, checks the desktop files, the binaries' hardening and
# the package with lintian (pedantic tags included), installs it on this machine, runs the
# installed program from another folder and as a desktop starts it (the menu entry, "Open with"
# on a file, a script in a terminal) under Xvfb, and removes the package again. Needs root (or
# sudo), like installing any package.
set -euo pipefail
cd "$(dirname "$0")/.."
app_id=org.limpalinhas.LimpaLinhas
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
work=$(mktemp -d)
cleanup() {
    if [ -n "${installed:-}" ]; then
        DEBIAN_FRONTEND=noninteractive $sudo apt-get purge -y -qq limpa-linhas >/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# The package built in a folder; prints its path.
build_package() {
    cmake --preset package -B "$1" >/dev/null
    cmake --build "$1" -j "$(nproc)" >/dev/null
    rm -f "$1"/limpa-linhas_*.deb
    (cd "$1" && cpack -G DEB >/dev/null)
    ls "$1"/limpa-linhas_*.deb
}
package=$(build_package "$PWD/build-package")
# The second build elsewhere, at another time, under another umask: no path, date, order or
# permission of the build in the bytes.
again=$(umask 0002 && build_package "$work/build-again")
if ! cmp "$package" "$again"; then
    echo "two builds of one commit gave different packages: $package and $again" >&2
    exit 1
fi
echo "two builds of one commit gave the same package"
# The release's source archive: the same bytes from two runs, and, built outside any git checkout,
# the same package again.
archive=$(tools/make-source-archive.sh)
cp "$archive" "$work/archive.tar.gz"
[ "$(tools/make-source-archive.sh)" = "$archive" ] && cmp "$archive" "$work/archive.tar.gz" \
    || { echo "two source archives of one commit differ" >&2; exit 1; }
mkdir "$work/release" && tar -xzf "$archive" -C "$work/release"
from_archive=$(cd "$work/release"/limpa-linhas-* && build_package "$PWD/build-package")
cmp "$package" "$from_archive" \
    || { echo "the source archive gave another package: $from_archive" >&2; exit 1; }
echo "the source archive is the same from run to run, and gives the same package"

# A distribution's flags stand as given: with its own fortify level, the build adds none of its own.
distribution_flags="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
CXXFLAGS="${distribution_flags/_FORTIFY_SOURCE=2/_FORTIFY_SOURCE=3}" \
    LDFLAGS="$(dpkg-buildflags --get LDFLAGS)" cmake --preset package -B "$work/distribution" >/dev/null
commands=$(cat "$work/distribution/compile_commands.json")
if [[ $commands == *_FORTIFY_SOURCE=2* || $commands != *_FORTIFY_SOURCE=3* ]]; then
    echo "the build changed the distribution's fortify level" >&2
    exit 1
fi
echo "a distribution's build flags are taken as given"

desktop-file-validate "data/$app_id.desktop"
appstreamcli validate --no-net "build-package/data/$app_id.metainfo.xml"
dpkg-deb --field "$package" Depends

# Hardened as Debian builds: stack protector, fortified calls, relocations read-only and bound at
# start, a position-independent program, and the system's C++ runtime rather than a copy of it.
dpkg-deb -x "$package" "$work/contents"
program="$work/contents/usr/bin/limpa-linhas"
module=$(ls "$work"/contents/usr/lib/*/limpa-linhas/limpa-linhas-gui.so)
# Each tool's whole output is read first: grep -q ending a pipe early would fail it (pipefail).
refuse() { echo "$1" >&2; exit 1; }
for binary in "$program" "$module"; do
    dynamic=$(readelf -d "$binary") segments=$(readelf -lW "$binary") symbols=$(nm -D "$binary")
    [[ $dynamic == *BIND_NOW* ]] || refuse "no BIND_NOW in $binary"
    [[ $segments == *GNU_RELRO* ]] || refuse "no RELRO in $binary"
    [[ $symbols == *" U __stack_chk_fail"* ]] || refuse "no stack protector in $binary"
done
dynamic=$(readelf -d "$program") symbols=$(nm -D "$program")
[[ $dynamic =~ Flags:.*PIE ]] || refuse "the program is no position-independent executable"
[[ $symbols =~ " U __"[a-z_]+"_chk@" ]] || refuse "no fortified call in the program"
[[ $dynamic == *"[libstdc++.so.6]"* ]] || refuse "the program holds a copy of the C++ runtime"
echo "the program and the window module are hardened"

# As a distribution would take it: not one error, warning, note or pedantic remark.
if ! report=$(lintian --pedantic --info --display-experimental \
    --fail-on error,warning,info,pedantic,experimental "$package" 2>&1); then
    echo "$report" >&2
    echo "lintian finds fault with $package" >&2
    exit 1
fi

if dpkg-query -W -f='${Status}' limpa-linhas 2>/dev/null | grep -q 'install ok installed'; then
    echo "limpa-linhas is already installed here; not touching it" >&2
    exit 1
fi
installed=1
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "$package" >/dev/null

# From a folder that has nothing of the build in it, by the name on PATH, as a user would.
mkdir "$work/dados"
printf 'um\r\n\r\n \t\n\xc2\xa0\ndois' > "$work/dados/notas.txt"
(cd "$work" && env -u DISPLAY -u WAYLAND_DISPLAY limpa-linhas dados/notas.txt) > "$work/saida"
[ "$(cat "$work/saida")" = "Processamento concluído. Arquivo salvo em: dados/notas - limpo.txt" ]
[ "$(od -An -c "$work/dados/notas - limpo.txt" | tr -s ' ')" = " u m \n d o i s" ]

# Without a display, the window's message proves the module was found and its libraries load.
status=0
(cd "$work" && env -u DISPLAY -u WAYLAND_DISPLAY limpa-linhas) 2> "$work/erro" || status=$?
[ "$status" -eq 1 ]
grep -q "nenhum ambiente gráfico disponível" "$work/erro"

desktop-file-validate "/usr/share/applications/$app_id.desktop"
[ -f "/usr/share/icons/hicolor/scalable/apps/$app_id.svg" ] || refuse "no SVG icon"
for size in 16 32 48 64 128 256; do
    png="/usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png"
    [ "$(identify -format '%m %wx%h' "$png")" = "PNG ${size}x${size}" ] || refuse "no $size-pixel icon"
done

# The desktop as a user's: a display without a window manager, the menu entry started the way a
# menu or a file manager starts it (no terminal, standard output thrown away).
exec 3< <(Xvfb -displayfd 4 -screen 0 1024x768x24 -nolisten tcp -noreset 4>&1 2>/dev/null)
xvfb_pid=$!
read -r -t 20 display <&3
export DISPLAY=":$display" NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory
# The programs this check started carry a mark in their environment: on a shared machine it ends
# those and no other user's.
export LIMPA_PACKAGE_CHECK="$$-$RANDOM"
started_programs() {
    local pid
    for pid in $(pgrep -x limpa-linhas); do
        tr '\0' '\n' 2>/dev/null < "/proc/$pid/environ" | grep -qxF "LIMPA_PACKAGE_CHECK=$LIMPA_PACKAGE_CHECK" \
            && echo "$pid"
    done
    return 0
}
end_started_programs() { started_programs | xargs -r kill 2>/dev/null || true; }
stop_display() { end_started_programs; kill "$xvfb_pid" 2>/dev/null || true; }
trap 'stop_display; cleanup' EXIT
launch() { setsid gio launch "/usr/share/applications/$app_id.desktop" "$@" >/dev/null 2>&1; }
# Shown windows only: GTK's hidden group leader carries the application's name too.
window_of() { timeout 20 xdotool search --sync --onlyvisible --name "^$1\$" | head -n 1; }
# Without a window manager the focus follows the pointer: Enter goes to the box under it.
dismiss() {
    local box X Y WIDTH HEIGHT SCREEN WINDOW
    box=$(window_of "$1") || refuse "no box \"$1\""
    eval "$(xdotool getwindowgeometry --shell "$box")"
    for _ in 1 2 3; do
        xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) sleep 0.3 key Return
        for _ in $(seq 30); do [ -n "$(started_programs)" ] || return 0; sleep 0.1; done
    done
    refuse "the program did not end when its box \"$1\" was dismissed"
}

# From the menu: the window, with a class that names the menu entry, and the entry's icon.
launch
window=$(window_of 'Remover Linhas em Branco') || refuse "the window did not appear"
class=$(xprop -id "$window" WM_CLASS)
[[ $class == *"= \"$app_id\""* ]] || refuse "the window's class does not name the entry: $class"
icon=$(xprop -id "$window" -len 16 _NET_WM_ICON)
[[ $icon == *"_NET_WM_ICON(CARDINAL) = "* ]] || refuse "the window has no icon: $icon"
end_started_programs

# "Open with" on a file: cleaned, and the outcome told in a box, a success as a failure.
printf 'um\n\n dois\n' > "$work/dados/aberto.txt"
launch "$work/dados/aberto.txt"
dismiss Sucesso
[ "$(cat "$work/dados/aberto - limpo.txt")" = "$(printf 'um\n dois')" ] || refuse "not cleaned"
printf 'um\n\xff\n' > "$work/dados/ruim.txt"
launch "$work/dados/ruim.txt"
dismiss Erro

# Several files at once, as a file manager's action hands them over: one run, one box.
printf 'um\n\n' > "$work/dados/varios 1.txt"
printf 'dois\n\n' > "$work/dados/varios 2.txt"
launch "$work/dados/varios 1.txt" "$work/dados/varios 2.txt"
dismiss Sucesso
[ "$(cat "$work/dados/varios 1 - limpo.txt")$(cat "$work/dados/varios 2 - limpo.txt")" = umdois ] ||
    refuse "several files were not all cleaned"
# Installed, the program is offered on text files but is not the default program for them.
if gio mime text/plain | grep -qF "$app_id"; then refuse "the program is registered for text/plain"; fi
for action in "nemo/actions/$app_id.nemo_action" "file-manager/actions/$app_id.desktop" \
    "Thunar/sendto/$app_id.desktop" "kio/servicemenus/$app_id.desktop" \
    nautilus-python/extensions/limpa-linhas-nautilus.py; do
    [ -f "/usr/share/$action" ] || refuse "not installed: /usr/share/$action"
done

# A script in a terminal that sends standard output to /dev/null gets no box: it just ends.
printf 'um\n\n' > "$work/dados/script.txt"
(cd "$work" && timeout 20 script -qec 'limpa-linhas dados/script.txt > /dev/null' /dev/null) \
    || refuse "a script run from a terminal did not end on its own (a box?)"
[ "$(cat "$work/dados/script - limpo.txt")" = um ] || refuse "the script's file was not cleaned"
stop_display

# The manual page in English by default, in Portuguese for a pt_BR locale.
[ "$(man -w limpa-linhas)" = /usr/share/man/man1/limpa-linhas.1.gz ]
manual=$(MANWIDTH=80 man limpa-linhas 2>&1)
[[ $manual == *"limpa-linhas - copy a UTF-8 text file without its blank lines"* ]]
[ "$(man -L pt_BR -w limpa-linhas)" = /usr/share/man/pt_BR/man1/limpa-linhas.1.gz ]
manual=$(MANWIDTH=80 man -L pt_BR limpa-linhas 2>&1)
[[ $manual == *"limpa-linhas - copia um arquivo de texto UTF-8"* ]]

echo "package check passed: $(basename "$package")"
