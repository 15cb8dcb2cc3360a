#!/usr/bin/env bash
# Regenerates docs/janela.png: the real window under Xvfb, after a source has been chosen.
# Needs a built program (cmake --build --preset default) and xvfb, xdotool, xclip, imagemagick.
set -euo pipefail
cd "$(dirname "$0")/.."

program=build/limpa-linhas
example=/tmp/limpa-linhas-exemplo
rm -rf "$example" && mkdir -p "$example"
printf 'primeira linha\n\n   \nsegunda linha\n' > "$example/notas.txt"

exec {display_fd}<> <(:)
Xvfb -displayfd "$display_fd" -screen 0 1280x1024x24 -nolisten tcp -noreset >/dev/null 2>&1 &
server=$!
read -r -t 20 number <&"$display_fd"
export DISPLAY=":$number"
trap 'kill "$program_pid" "$server" 2>/dev/null; rm -rf "$example"' EXIT

GSETTINGS_BACKEND=memory LC_ALL=C.UTF-8 "$program" 2>/dev/null &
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
chooser=$(wait_for 'Selecionar arquivo de origem')
printf "%s" "$example/notas.txt" | xclip -selection clipboard 2>/dev/null
xdotool mousemove 500 400
for key in ctrl+l ctrl+a ctrl+v Return; do xdotool key "$key"; sleep 0.3; done
while xdotool search --onlyvisible --name '^Selecionar arquivo de origem$' >/dev/null; do sleep 0.1; done
sleep 0.5
import -window "$window" docs/janela.png
echo "docs/janela.png written (window $window, chooser $chooser)"
