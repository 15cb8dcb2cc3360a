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

source "$(dirname "$0")/../../tools/xvfb.sh"
start_xvfb 1280x1024 || exit 1
trap 'kill "$xvfb_pid" 2>/dev/null' EXIT
run_with_output_through_file "$@"
