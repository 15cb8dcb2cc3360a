#!/usr/bin/env bash
# Runs a command on an X display: LIMPA_TEST_DISPLAY when set, or else an Xvfb of its own that
# ends with the command.
set -uo pipefail

# Wine's desktop process, started by the first program that uses windows, inherits that
# program's output and outlives it by seconds; through a file, the caller is not kept waiting
# for it to close.
run_with_output_through_file() {
    local output
    output=$(mktemp)
    "$@" >"$output" 2>&1
    local status=$?
    cat "$output"
    rm -f "$output"
    return $status
}

if [ -n "${LIMPA_TEST_DISPLAY:-}" ]; then
    DISPLAY=$LIMPA_TEST_DISPLAY run_with_output_through_file "$@"
    exit
fi

number_file=$(mktemp)
# -noreset: the server stays up between clients; the number is read from a file, since closing a
# pipe before Xvfb has written its newline kills it.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$number_file" >/dev/null 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null; rm -f "$number_file"' EXIT
for _ in $(seq 200); do
    [ -s "$number_file" ] && break
    sleep 0.05
done
number=$(head -n1 "$number_file")
[ -n "$number" ] || { echo "Xvfb did not start" >&2; exit 1; }
DISPLAY=":$number" run_with_output_through_file "$@"
