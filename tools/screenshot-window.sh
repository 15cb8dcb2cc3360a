#!/usr/bin/env bash
# Regenerates docs/janela.png: the real window under Xvfb, after a source has been chosen.
# Needs a built program (cmake --build --preset default) and xvfb, xdotool, xclip, imagemagick.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/xvfb.sh
source tools/window-steps.sh

program=build/limpa-linhas
example=/tmp/limpa-linhas-exemplo
rm -rf "$example" && mkdir -p "$example"
printf 'primeira linha\n\n   \nsegunda linha\n' > "$example/notas.txt"

start_xvfb 1280x1024
trap 'kill "$program_pid" "$xvfb_pid" 2>/dev/null; rm -rf "$example"' EXIT
GSETTINGS_BACKEND=memory LC_ALL=C.UTF-8 "$program" 2>/dev/null &
program_pid=$!

window=$(wait_for_window 'Remover Linhas em Branco')
choose_source "$example/notas.txt"
sleep 0.5
import -window "$window" docs/janela.png
echo "docs/janela.png written (window $window)"
