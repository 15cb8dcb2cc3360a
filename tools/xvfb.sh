# Sourced by the scripts that need an X display of their own: start_xvfb WIDTHxHEIGHT starts an
# Xvfb on a free display, exports DISPLAY and sets xvfb_pid; the caller kills it when done.
start_xvfb() {
    local number_file
    number_file=$(mktemp)
    # -noreset: the server stays up between clients. The number comes through a file, since
    # closing a pipe before Xvfb has written its newline kills it.
    Xvfb -displayfd 3 -screen 0 "${1}x24" -nolisten tcp -noreset 3>"$number_file" >/dev/null 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 200); do
        [ -s "$number_file" ] && break
        sleep 0.05
    done
    local number
    number=$(head -n1 "$number_file")
    rm -f "$number_file"
    [ -n "$number" ] || { echo "Xvfb did not start" >&2; return 1; }
    export DISPLAY=":$number"
}
