# Sourced by the screenshot scripts: the steps they take in the real window on an Xvfb display
# without a window manager, where the window sits at the top left of the screen.

# wait_for_window CAPTION prints the id of a visible window with exactly that caption.
wait_for_window() {
    for _ in $(seq 200); do
        xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1 && return
        sleep 0.1
    done
    echo "no window \"$1\"" >&2
    exit 1
}

# choose_source PATH picks PATH through "Selecionar Arquivo de Origem" and its file chooser,
# pasted whole into the chooser's location bar.
choose_source() {
    xdotool mousemove 250 26 click 1
    wait_for_window 'Selecionar arquivo de origem' >/dev/null
    printf "%s" "$1" | xclip -selection clipboard 2>/dev/null
    xdotool mousemove 500 400
    for key in ctrl+l ctrl+a ctrl+v Return; do xdotool key "$key"; sleep 0.3; done
    while xdotool search --onlyvisible --name '^Selecionar arquivo de origem$' >/dev/null; do
        sleep 0.1
    done
}
