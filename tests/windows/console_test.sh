#!/usr/bin/env bash
# The console program in a real console under Wine, with the code page of cmd in Brazil (850):
# its messages keep their accents, as they reach the console through WriteConsoleW; UTF-8 bytes
# would come out in that code page, "opÃ§Ã£o".
# Usage: console_test.sh WINE FOLDER_OF_LIMPA-LINHAS.COM
set -euo pipefail
wine=$1
cd "$2"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
expected="limpa-linhas: opção desconhecida: --desconhecida"
# Now and then Wine fails to start cmd itself ("ShellExecuteEx failed: Internal error"), before
# any of the program runs; only that is tried again, a few times.
for attempt in 1 2 3; do
    # script(1) gives Wine a terminal, and with it a console for the programs it runs.
    timeout 120 script -qec "$wine cmd /c 'chcp 850 >nul & limpa-linhas.com --desconhecida'" "$log" \
        >/dev/null 2>&1 || true
    grep -q "ShellExecuteEx failed" "$log" || break
    echo "attempt $attempt: Wine could not start cmd; trying again" >&2
done
if ! grep -q "$expected" "$log"; then
    echo "the console did not show the message with its accents:" >&2
    cat -v "$log" >&2
    exit 1
fi
