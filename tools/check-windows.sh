#!/usr/bin/env bash
# Cross-builds the whole program for Windows x86-64 with mingw-w64 (wxWidgets for Windows built
# first when the cache lacks it), runs its tests under Wine on an Xvfb display, then builds the
# installer and the portable archive and checks the installer: silent install, a file cleaned and
# the window started from the installed program, silent uninstall that leaves nothing.
set -euo pipefail
cd "$(dirname "$0")/.."

stage() { echo "-- $1 ($(date +%T))"; }

stage "configure (builds wxWidgets for Windows when its cache is missing)"
cmake --preset windows
stage "build"
cmake --build --preset windows -j "$(nproc)"

# Statically linked: only the system's own DLLs, nothing to ship beside the programs.
windows_dlls='^(advapi32|comctl32|comdlg32|gdi32|kernel32|msvcrt|ole32|oleacc|oleaut32|rpcrt4|shell32|shlwapi|user32|uxtheme|version|winspool\.drv|ws2_32|api-ms-win-.*)(\.dll)?$'
for binary in limpa-linhas.exe limpa-linhas.com limpa-linhas-gui.dll; do
    dlls=$(x86_64-w64-mingw32-objdump -p "build-windows/$binary" | sed -n 's/^\s*DLL Name: //p')
    echo "$binary imports: $(echo $dlls)"
    if echo "$dlls" | grep -qiv -E "$windows_dlls"; then
        echo "$binary needs a DLL that Windows does not have" >&2
        exit 1
    fi
done

# Each program carries its manifest and its version information ("Remover Linhas em Branco").
for binary in limpa-linhas.exe limpa-linhas.com; do
    grep -qa 'name="Microsoft.Windows.Common-Controls"' "build-windows/$binary" ||
        { echo "$binary has no manifest" >&2; exit 1; }
    texts=$(strings -el "build-windows/$binary")
    grep -qx 'Remover Linhas em Branco' <<<"$texts" ||
        { echo "$binary has no version information" >&2; exit 1; }
done

# The same settings as the test preset. UTF-8 keeps file names whole between Wine and the
# folder; a persistent server saves the seconds each test would wait for the last one to end.
export WINEPREFIX="$PWD/build-windows/wine" WINEDEBUG=-all LANG=C.UTF-8
export WINEDLLOVERRIDES="mscoree,mshtml="  # no offer to install .NET or Gecko into the prefix
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"
source tools/xvfb.sh
start_xvfb 1280x1024
trap 'wineserver -k 2>/dev/null || true; kill "$xvfb_pid" 2>/dev/null || true' EXIT
# Every window test runs on this one display.
export LIMPA_TEST_DISPLAY=$DISPLAY
wineserver -p </dev/null >/dev/null 2>&1
stage "Wine prefix"
wine wineboot -i >/dev/null 2>&1

stage "tests under Wine (the window on display $LIMPA_TEST_DISPLAY)"
ctest --preset windows

stage "installer and portable archive"
(cd build-windows && cpack -B packages >/dev/null)
ls -l build-windows/packages/*.exe build-windows/packages/*.zip
# The portable archive holds the programs, the licences and the few lines on what is where.
python3 - build-windows/packages/limpa-linhas-*-win64.zip <<'PYTHON'
import sys, zipfile
names = {name.split("/", 1)[1] for name in zipfile.ZipFile(sys.argv[1]).namelist() if "/" in name}
wanted = {"bin/limpa-linhas.exe", "bin/limpa-linhas.com", "bin/limpa-linhas-gui.dll", "LICENSE.txt", "LICENCAS-DE-TERCEIROS.txt", "LEIA-ME.txt"}
missing = wanted - names
if missing:
    sys.exit(f"the zip lacks {sorted(missing)}; it holds {sorted(names)}")
PYTHON
stage "installer under Wine"
tools/check-windows-installer.sh build-windows/packages/limpa-linhas-*-win64.exe
stage "done"
