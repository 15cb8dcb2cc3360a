#!/usr/bin/env bash
# Regenerates docs/progresso.png: the real window under Xvfb while it cleans a large file.
# Needs a built program (cmake --build --preset default) and xvfb, xdotool, xclip, imagemagick.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/xvfb.sh

program=build/limpa-linhas
example=/tmp/limpa-linhas-progresso
rm -rf "$example" && mkdir -p "$example"
# A large file that costs no disk: a sparse source, and a destination that is /dev/null.
printf 'primeira linha\n' > "$example/relatório anual.txt"
truncate -s 8G "$example/relatório anual.txt"
ln -s /dev/null "$example/relatório anual - limpo.txt"

start_xvfb 1280x1024
trap 'kill "$program_pid" "$xvfb_pid" 2>/dev/null; rm -rf "$example"' EXIT
GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1 LC_ALL=C.UTF-8 "$program" 2>/dev/null &
program_pid=$!

wait_for() {  # a visible window with exactly this caption
    for _ in $(seq 200); do
        xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1 && return
        sleep 0.1
    done
    echo "no window \"$1\"" >&2
    exit 1
}

window=$(wait_for 'Remover Linhas em Branco')
xdotool mousemove 250 26 click 1   # "Selecionar Arquivo de Origem"
wait_for 'Selecionar arquivo de origem' >/dev/null
printf "%s" "$example/relatório anual.txt" | xclip -selection clipboard 2>/dev/null
xdotool mousemove 500 400
for key in ctrl+l ctrl+a ctrl+v Return; do xdotool key "$key"; sleep 0.3; done
while xdotool search --onlyvisible --name '^Selecionar arquivo de origem$' >/dev/null; do sleep 0.1; done
xdotool mousemove 250 228 click 1  # "Processar"
dialog=$(wait_for 'Processando')
sleep 1.5
import -window root -crop 500x300+0+0 docs/progresso.png
xdotool getwindowgeometry "$dialog"
echo "docs/progresso.png written (window $window, dialog $dialog)"
