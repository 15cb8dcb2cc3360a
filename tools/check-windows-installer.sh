#!/usr/bin/env bash
# Checks the Windows installer under Wine, as a user would meet it: a silent install under
# Program Files with its Start-menu entry and its "Programs and Features" entry, a file cleaned by
# the installed program, the window started from the Start-menu entry, and a silent uninstall
# that leaves nothing behind. Needs WINEPREFIX (a prepared prefix) and DISPLAY.
# Usage: tools/check-windows-installer.sh limpa-linhas-VERSION-win64.exe
set -euo pipefail
installer=$(realpath "$1")
: "${WINEPREFIX:?a Wine prefix}" "${DISPLAY:?an X display}"

fail() { echo "installer check: $*" >&2; exit 1; }
drive_c="$WINEPREFIX/drive_c"
install_folder="$drive_c/Program Files/limpa-linhas"
menu_folder="$drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/limpa-linhas"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\limpa-linhas'

wait_until() {  # a condition, given as a command, within about 30 seconds
    for _ in $(seq 300); do "$@" && return 0; sleep 0.1; done
    return 1
}

# The installer runs elevated on Windows; Wine's user is an administrator, so this is the same.
wine "$installer" /S
for file in bin/limpa-linhas.exe bin/limpa-linhas.com bin/limpa-linhas-gui.dll Uninstall.exe; do
    [ -f "$install_folder/$file" ] || fail "$file is not under Program Files\\limpa-linhas"
done
[ -f "$menu_folder/Remover Linhas em Branco.lnk" ] || fail "no Start-menu entry"
wine reg query "$uninstall_key" /reg:32 /v DisplayName 2>/dev/null | tr -d '\r' |
    grep -q 'Remover Linhas em Branco$' || fail "no entry in Programs and Features"
echo "installed: $(cd "$install_folder" && find . -type f | sort | tr '\n' ' ')"

# A file cleaned from the console with the installed program.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'um\n\n \t\r\ndois' > "$work/notas.txt"
(cd "$work" && wine "C:\\Program Files\\limpa-linhas\\bin\\limpa-linhas.com" notas.txt >/dev/null)
[ "$(od -An -c "$work/notas - limpo.txt" | tr -s ' ')" = " u m \r \n d o i s" ] ||
    fail "the installed program did not clean the file as expected"
echo "cleaned a file with the installed limpa-linhas.com"

# The window, from the Start-menu entry; closed as a user would, it ends with status 0.
wine start /wait "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\limpa-linhas\\Remover Linhas em Branco.lnk" &
started=$!
wait_until xdotool search --onlyvisible --name '^Remover Linhas em Branco$' >/dev/null ||
    fail "the window did not appear from the Start-menu entry"
echo "the window appeared from the Start-menu entry"
wine taskkill /im limpa-linhas.exe >/dev/null 2>&1
wait "$started" || fail "the window program ended with status $?"

wine "C:\\Program Files\\limpa-linhas\\Uninstall.exe" /S
# The uninstaller runs from a copy of itself that goes on after the original has returned.
wait_until test ! -e "$install_folder" || fail "left behind: $(find "$install_folder" | tr '\n' ' ')"
[ ! -e "$menu_folder" ] || fail "the Start-menu entry is still there"
if wine reg query "$uninstall_key" /reg:32 >/dev/null 2>&1; then
    fail "the Programs and Features entry is still there"
fi
echo "uninstalled: nothing left under Program Files, in the Start menu or in Programs and Features"
