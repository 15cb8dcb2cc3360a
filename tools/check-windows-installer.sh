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
menu_folder="$drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Remover Linhas em Branco"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\limpa-linhas'

wait_until() {  # a condition, given as a command, within about 30 seconds
    for _ in $(seq 300); do "$@" && return 0; sleep 0.1; done
    return 1
}

# The installer runs elevated on Windows; Wine's user is an administrator, so this is the same.
wine "$installer" /S
for file in bin/limpa-linhas.exe bin/limpa-linhas.com bin/limpa-linhas-gui.dll LICENSE.txt LICENCAS-DE-TERCEIROS.txt LEIA-ME.txt Uninstall.exe; do
    [ -f "$install_folder/$file" ] || fail "$file is not under Program Files\\limpa-linhas"
done
[ -f "$menu_folder/Remover Linhas em Branco.lnk" ] || fail "no Start-menu entry"
[ -f "$menu_folder/Desinstalar o Remover Linhas em Branco.lnk" ] || fail "no Start-menu entry that uninstalls, in Portuguese"
entry=$(wine reg query "$uninstall_key" /v DisplayName 2>/dev/null | tr -d '\r')
grep -q 'Remover Linhas em Branco$' <<<"$entry" || fail "no entry in Programs and Features"
# Its values as Windows expects them: numbers for these, the size installed in KiB.
for name in NoModify NoRepair; do
    wine reg query "$uninstall_key" /v "$name" 2>/dev/null | tr -d '\r' | grep -q "REG_DWORD\s*0x1$" ||
        fail "$name is not the number 1 in the Programs and Features entry"
done
size=$(wine reg query "$uninstall_key" /v EstimatedSize 2>/dev/null | tr -d '\r' |
    sed -n 's/.*REG_DWORD\s*0x\([0-9a-fA-F]*\)$/\1/p')
[ -n "$size" ] && [ $((16#$size)) -gt 1000 ] || fail "no size installed in the Programs and Features entry"
echo "installed: $(cd "$install_folder" && find . -type f | sort | tr '\n' ' ')"

# Version information, as Explorer's Properties show it, on the installer and on each binary.
version_of() {  # a binary's FileVersion and LegalCopyright (UTF-16 strings in its resources)
    strings -e l "$1" | grep -A1 -x -E 'FileVersion|LegalCopyright' | grep -v -x -E 'FileVersion|LegalCopyright|--' | tr '\n' ' '
}
for binary in "$installer" "$install_folder"/bin/limpa-linhas.exe "$install_folder"/bin/limpa-linhas.com \
    "$install_folder"/bin/limpa-linhas-gui.dll; do
    [[ $(version_of "$binary") == [0-9]*.[0-9]*.[0-9]*" Copyright (c) 2026 os autores do limpa-linhas (MIT) " ]] ||
        fail "no version information in $(basename "$binary"): $(version_of "$binary")"
done
echo "version information on the installer and on the programs and the window module"

# Win+R finds the window program by its name.
app_path='HKLM\Software\Microsoft\Windows\CurrentVersion\App Paths\limpa-linhas.exe'

# Explorer's right-click menu on .txt files, with the program's icon, and a "Send To" entry, both
# opening the window program on the file chosen.
verb='HKLM\Software\Classes\SystemFileAssociations\.txt\shell\limpa-linhas'
value_of() {  # a key's default value, or the one named by $2
    if [ $# -eq 2 ]; then wine reg query "$1" /v "$2"; else wine reg query "$1" /ve; fi 2>/dev/null |
        tr -d '\r'
}
grep -q 'Remover linhas em branco$' <<<"$(value_of "$verb")" || fail "no entry in the right-click menu"
grep -qF '"C:\Program Files\limpa-linhas\bin\limpa-linhas.exe" --desde-o-desktop "%1"' <<<"$(value_of "$verb\command")" ||
    fail "the right-click entry does not run bin\limpa-linhas.exe on the file: $(value_of "$verb\command")"
grep -qF 'limpa-linhas\bin\limpa-linhas.exe,0' <<<"$(value_of "$verb" Icon)" ||
    fail "the right-click entry has not the program's icon"
send_to=$(find "$drive_c/users" -path '*/SendTo/Remover linhas em branco.lnk' | head -1)
[ -n "$send_to" ] || fail "no Send To entry"
grep -qa 'limpa-linhas\\bin\\limpa-linhas\.exe' "$send_to" || fail "the Send To entry does not open bin\limpa-linhas.exe"
# Its arguments are stored in UTF-16.
LC_ALL=C grep -qaP -- '-\x00-\x00d\x00e\x00s\x00d\x00e\x00-\x00o\x00-\x00d\x00e\x00s\x00k\x00t\x00o\x00p' \
    "$send_to" || fail "the Send To entry does not pass the desktop's mark"
grep -qF 'C:\Program Files\limpa-linhas\bin\limpa-linhas.exe' <<<"$(value_of "$app_path")" ||
    fail "no App Paths entry for limpa-linhas.exe: $(value_of "$app_path")"
echo "Explorer: \"Remover linhas em branco\" on .txt files and in Send To; App Paths for Win+R"

# A file cleaned from the console with the installed program.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'um\n\n \t\r\ndois' > "$work/notas.txt"
(cd "$work" && wine "C:\\Program Files\\limpa-linhas\\bin\\limpa-linhas.com" notas.txt >/dev/null)
[ "$(od -An -c "$work/notas - limpo.txt" | tr -s ' ')" = " u m \r \n d o i s" ] ||
    fail "the installed program did not clean the file as expected"
echo "cleaned a file with the installed limpa-linhas.com"

# The Start-menu entry opens the window program; started from the installed folder, its window
# appears, and closed as a user would close it, it ends with status 0.
grep -qa 'limpa-linhas\\bin\\limpa-linhas\.exe' "$menu_folder/Remover Linhas em Branco.lnk" ||
    fail "the Start-menu entry does not open bin\\limpa-linhas.exe"
wine "C:\\Program Files\\limpa-linhas\\bin\\limpa-linhas.exe" &
started=$!
wait_until xdotool search --onlyvisible --name '^Remover Linhas em Branco$' >/dev/null ||
    fail "the window of the installed program did not appear"
wine taskkill /im limpa-linhas.exe >/dev/null 2>&1
status=0
wait "$started" || status=$?
[ "$status" -eq 0 ] || fail "the installed window program ended with status $status"
echo "the installed window program showed its window and ended with status 0 when closed"

wine "C:\\Program Files\\limpa-linhas\\Uninstall.exe" /S
# The uninstaller runs from a copy of itself that goes on after the original has returned, and
# removes the files, the Start-menu entry and the registry key one after another: each gets its
# own wait.
uninstall_key_gone() { ! wine reg query "$uninstall_key" >/dev/null 2>&1; }
wait_until test ! -e "$install_folder" || fail "left behind: $(find "$install_folder" | tr '\n' ' ')"
wait_until test ! -e "$menu_folder" || fail "the Start-menu entry is still there"
wait_until uninstall_key_gone || fail "the Programs and Features entry is still there"
key_gone() { ! wine reg query "$1" >/dev/null 2>&1; }
wait_until key_gone "$verb" || fail "the right-click entry is still there"
wait_until test ! -e "$send_to" || fail "the Send To entry is still there"
wait_until key_gone "$app_path" || fail "the App Paths entry is still there"
wait_until key_gone 'HKLM\Software\limpa-linhas' || fail "the key HKLM\Software\limpa-linhas is still there"
echo "uninstalled: nothing left under Program Files, in the Start menu, in Programs and Features, in Explorer's menus, in App Paths or in the registry"

# For the current user alone (what a user without administrator rights gets; /CurrentUser asks
# for it here, where Wine's user is an administrator): under the user's own folders and keys.
wine "$installer" /S /CurrentUser
user_folder=$(find "$drive_c/users" -maxdepth 5 -path '*/AppData/Local/Programs/limpa-linhas' | head -1)
[ -n "$user_folder" ] && [ -f "$user_folder/bin/limpa-linhas.exe" ] ||
    fail "the install for the current user is not under AppData\Local\Programs"
[ ! -e "$install_folder" ] || fail "the install for the current user went under Program Files"
user_uninstall_key=${uninstall_key/HKLM/HKCU}
user_verb=${verb/HKLM/HKCU}
user_app_path=${app_path/HKLM/HKCU}
grep -q 'Remover Linhas em Branco$' <<<"$(value_of "$user_uninstall_key" DisplayName)" ||
    fail "no entry in the current user's Programs and Features"
! wine reg query "$uninstall_key" >/dev/null 2>&1 || fail "the install for the current user wrote to HKLM"
grep -qF 'AppData\Local\Programs\limpa-linhas\bin\limpa-linhas.exe" --desde-o-desktop "%1"' <<<"$(value_of "$user_verb\command")" ||
    fail "no right-click entry for the current user: $(value_of "$user_verb\command")"
grep -qF 'limpa-linhas\bin\limpa-linhas.exe' <<<"$(value_of "$user_app_path")" ||
    fail "no App Paths entry for the current user"
user_menu=$(find "$drive_c/users" -path '*/Start Menu/Programs/Remover Linhas em Branco' | head -1)
[ -n "$user_menu" ] && [ -f "$user_menu/Desinstalar o Remover Linhas em Branco.lnk" ] ||
    fail "no Start-menu entries for the current user"
echo "installed for the current user: $user_folder"
wine "$(winepath -w "$user_folder/Uninstall.exe")" /S
wait_until test ! -e "$user_folder" || fail "left behind: $(find "$user_folder" | tr '\n' ' ')"
wait_until test ! -e "$user_menu" || fail "the current user's Start-menu entries are still there"
for key in "$user_uninstall_key" "$user_verb" "$user_app_path" 'HKCU\Software\limpa-linhas'; do
    wait_until key_gone "$key" || fail "$key is still there"
done
echo "uninstalled for the current user: nothing left in the user's folders or keys"

# For every user over an install for the current user alone: the earlier one is removed whole, its
# uninstaller and folder too, though that uninstaller, run where it is, cannot delete itself.
wine "$installer" /S /CurrentUser
[ -f "$user_folder/Uninstall.exe" ] || fail "the second install for the current user is not in $user_folder"
wine "$installer" /S
[ -f "$install_folder/bin/limpa-linhas.exe" ] || fail "the install for every user is not under Program Files"
wait_until test ! -e "$user_folder" || fail "left behind by the earlier install: $(find "$user_folder" | tr '\n' ' ')"
wait_until key_gone "$user_uninstall_key" || fail "the current user's Programs and Features entry is still there"
wine "C:\\Program Files\\limpa-linhas\\Uninstall.exe" /S
wait_until test ! -e "$install_folder" || fail "left behind: $(find "$install_folder" | tr '\n' ' ')"
wait_until uninstall_key_gone || fail "the Programs and Features entry is still there"
echo "installed for every user over an install for the current user: nothing of the earlier one left"
