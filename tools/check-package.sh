#!/usr/bin/env bash
# Checks the desktop files, builds the Debian package from a configured build folder, checks it
# with lintian (pedantic tags included), installs it on this machine, runs the installed program
# from another folder, and removes the package again. Needs root (or sudo), like installing any
# package.
set -euo pipefail
build=$(realpath "${1:-build}")
app_id=org.limpalinhas.LimpaLinhas
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

desktop-file-validate "data/$app_id.desktop"
appstreamcli validate --no-net "$build/data/$app_id.metainfo.xml"

rm -f "$build"/limpa-linhas_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
package=$(ls "$build"/limpa-linhas_*.deb)
dpkg-deb --field "$package" Depends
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
work=$(mktemp -d)
cleanup() {
    DEBIAN_FRONTEND=noninteractive $sudo apt-get purge -y -qq limpa-linhas >/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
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
[ "$status" -eq 1 ] && grep -q "não há tela disponível" "$work/erro"

desktop-file-validate "/usr/share/applications/$app_id.desktop"
# Started the way a menu starts it, the window appears.
exec 3< <(Xvfb -displayfd 4 -screen 0 1024x768x24 -nolisten tcp -noreset 4>&1 2>/dev/null)
xvfb_pid=$!
read -r -t 20 display <&3
DISPLAY=":$display" NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory \
    gio launch "/usr/share/applications/$app_id.desktop" 2>/dev/null
window_found=0
DISPLAY=":$display" timeout 20 xdotool search --sync --name '^Remover Linhas em Branco$' \
    >/dev/null && window_found=1
pkill -x limpa-linhas || true
kill "$xvfb_pid" 2>/dev/null || true
[ "$window_found" -eq 1 ]
[ -f "/usr/share/icons/hicolor/scalable/apps/$app_id.svg" ]
man -w limpa-linhas | grep -q '/usr/share/man/man1/limpa-linhas.1.gz'
MANWIDTH=80 man limpa-linhas 2>&1 | grep -q 'limpa-linhas - copia um arquivo de texto UTF-8'

echo "package check passed: $(basename "$package")"
