#!/usr/bin/env bash
# Runs a Windows test program under Wine: run-in-wine.sh [--display] wine PROGRAM [ARGUMENTS…]
# Its output passes through a file: Wine's background processes (services, the desktop), started
# by whichever program comes first, inherit that program's output and outlive it, and would keep
# the caller waiting on a pipe. With --display it runs on an X display: the one named by
# LIMPA_TEST_DISPLAY, or else an Xvfb of its own that ends with it.
set -uo pipefail

run_with_output_through_file() {
    local output
    output=$(mktemp)
    "$@" >"$output" 2>&1
    local status=$?
    cat "$output"
    rm -f "$output"
    return $status
}

if [ "${1:-}" != --display ]; then
    run_with_output_through_file "$@"
    exit
fi
shift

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
