#!/usr/bin/env bash
# Regenerates docs/progresso.png: the real window under Xvfb while it cleans a large file.
# Needs a built program (cmake --build --preset default) and xvfb, xdotool, xclip, imagemagick.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/xvfb.sh
source tools/window-steps.sh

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

window=$(wait_for_window 'Remover Linhas em Branco')
choose_source "$example/relatório anual.txt"
xdotool mousemove 250 228 click 1  # "Processar"
dialog=$(wait_for_window 'Processando')
sleep 1.5
# The dialog over the window: the screen's top left corner, where the window is.
import -window root -crop 500x300+0+0 docs/progresso.png
echo "docs/progresso.png written (window $window, dialog $dialog)"
