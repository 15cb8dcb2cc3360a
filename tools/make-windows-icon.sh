#!/usr/bin/env bash
# Renders the program's SVG icon into the Windows icon, at the sizes the shell and the title bar
# ask for; its output is committed, so that building needs neither rsvg-convert (Debian:
# librsvg2-bin) nor ImageMagick, which this script uses.
set -euo pipefail
cd "$(dirname "$0")/.."

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sizes=(16 20 24 32 40 48 64 256)
for size in "${sizes[@]}"; do
    rsvg-convert -w "$size" -h "$size" data/org.limpalinhas.LimpaLinhas.svg -o "$work/$size.png"
done
# 256 stays PNG inside the icon, as Windows expects of its largest size.
convert $(printf "$work/%s.png " "${sizes[@]}") data/windows/limpa-linhas.ico
