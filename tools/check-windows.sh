#!/usr/bin/env bash
# Cross-builds the core and the command line for Windows x86-64 with mingw-w64 and runs their
# tests under Wine, in a fresh Wine prefix inside the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset windows
cmake --build --preset windows -j "$(nproc)"

# Statically linked: only the system's own DLLs.
dlls=$(x86_64-w64-mingw32-objdump -p build-windows/limpa-linhas.exe | sed -n 's/^\s*DLL Name: //p')
echo "limpa-linhas.exe imports: $(echo $dlls)"
if echo "$dlls" | grep -qiv -E '^(kernel32|msvcrt|user32|advapi32|shell32|ws2_32|api-ms-win-.*)\.dll$'; then
    echo "limpa-linhas.exe needs a DLL that Windows does not have" >&2
    exit 1
fi

# The same settings as the test preset. UTF-8 keeps file names whole between Wine and the
# folder; a persistent server saves the seconds each test would wait for the last one to end.
export WINEPREFIX="$PWD/build-windows/wine" WINEDEBUG=-all LANG=C.UTF-8
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"
wineserver -p </dev/null >/dev/null 2>&1
trap 'wineserver -k || true' EXIT
wine wineboot -i >/dev/null 2>&1
ctest --preset windows
