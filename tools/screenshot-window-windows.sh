#!/usr/bin/env bash
# Regenerates docs/janela-windows.png and docs/progresso-windows.png: the Windows program's real
# window under Wine, on a Windows-like desktop of Wine's own, after a source has been chosen in its
# open dialog, and then while it cleans a large file.
# Needs a Windows build (tools/check-windows.sh) and wine, xvfb, xdotool, imagemagick.
set -euo pipefail
cd "$(dirname "$0")/.."

program="$PWD/build-windows/limpa-linhas.exe"
work=$(mktemp -d)
export WINEPREFIX="$work/wine" WINEDEBUG=-all LANG=C.UTF-8 WINEDLLOVERRIDES="mscoree,mshtml="

source tools/xvfb.sh
start_xvfb 1024x768
trap 'wineserver -k 2>/dev/null; kill "$xvfb_pid" 2>/dev/null; rm -rf "$work"' EXIT
mkdir -p "$WINEPREFIX"
wine wineboot -i >/dev/null 2>&1
# C:\dados\notas.txt, as in the examples of the README.
mkdir -p "$WINEPREFIX/drive_c/dados"
printf 'primeira linha\n\n   \nsegunda linha\n' > "$WINEPREFIX/drive_c/dados/notas.txt"
# Sparse, so it costs no disk to make; the clean is stopped long before it would fill one.
printf 'primeira linha\n' > "$WINEPREFIX/drive_c/dados/relatorio.txt"
truncate -s 16G "$WINEPREFIX/drive_c/dados/relatorio.txt"

wait_for() {  # a visible window with exactly this caption
    for _ in $(seq 300); do
        xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1 && return
        sleep 0.1
    done
    echo "no window \"$1\"" >&2
    exit 1
}

# A virtual desktop, where Wine draws the title bar as Windows does; the window opens at its
# top left corner.
wine explorer /desktop=limpa-linhas,700x420 "$program" >/dev/null 2>&1 &
wait_for 'Remover Linhas em Branco'
desktop=$(xdotool search --name '^limpa-linhas - Wine desktop$' | head -n1)
sleep 1
choose_source() {  # types the path into the open dialog's file name field
    xdotool mousemove --window "$desktop" 250 44 click 1   # "Selecionar Arquivo de Origem"
    wait_for 'Selecionar arquivo de origem'
    sleep 1
    xdotool mousemove --window "$desktop" 400 385 click 1  # the file name field
    xdotool type --delay 20 "$1"
    xdotool key Return
    while xdotool search --onlyvisible --name '^Selecionar arquivo de origem$' >/dev/null 2>&1; do
        sleep 0.1
    done
    sleep 1
}
choose_source 'C:\dados\notas.txt'
import -window "$desktop" -crop 500x300+0+0 +repage docs/janela-windows.png
echo "docs/janela-windows.png written"

choose_source 'C:\dados\relatorio.txt'
xdotool mousemove --window "$desktop" 250 212 click 1  # "Processar"
wait_for 'Processando'
sleep 1.5
import -window "$desktop" -crop 500x300+0+0 +repage docs/progresso-windows.png
echo "docs/progresso-windows.png written"
