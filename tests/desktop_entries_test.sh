#!/usr/bin/env bash
# The desktop files as a desktop reads them, installed by `cmake --install` into a clean prefix:
# the menu entry and the actions are valid, and the program is never the default for text files,
# whether it is the only program installed or an editor is installed beside it.
# Usage: desktop_entries_test.sh BUILD_FOLDER
set -euo pipefail
build=$1
skip() { echo "skipped: $*"; exit 77; }
for tool in gio update-desktop-database desktop-file-validate; do
    command -v "$tool" >/dev/null || skip "$tool is not installed (Debian: libglib2.0-bin, desktop-file-utils)"
done
[ -d /usr/share/mime ] || skip "no MIME database in /usr/share/mime (Debian: shared-mime-info)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
app_id=org.limpalinhas.LimpaLinhas
share="$prefix/share"

desktop-file-validate "$share/applications/$app_id.desktop"
# Thunar's Send To entries are desktop entries of their own; the other file managers' formats are
# their own, checked by what they read from them.
desktop-file-validate "$share/Thunar/sendto/$app_id.desktop"
grep -qx 'Exec=limpa-linhas --desde-o-desktop %F' "$share/applications/$app_id.desktop"
for action in "nemo/actions/$app_id.nemo_action" "file-manager/actions/$app_id.desktop" \
    "Thunar/sendto/$app_id.desktop" "kio/servicemenus/$app_id.desktop"; do
    [ -f "$share/$action" ] || { echo "not installed: $action" >&2; exit 1; }
    grep -qx 'Exec=limpa-linhas --desde-o-desktop %F' "$share/$action" ||
        { echo "$action does not hand the whole selection to one run with the mark" >&2; exit 1; }
done
[ -f "$share/nautilus-python/extensions/limpa-linhas-nautilus.py" ] ||
    { echo "the Nautilus extension is not installed" >&2; exit 1; }
if command -v caja-actions-print >/dev/null; then
    XDG_DATA_DIRS="$share" caja-actions-print -i "$app_id" | grep -qx 'MimeTypes=text/plain;' ||
        { echo "caja-actions does not read the Caja action" >&2; exit 1; }
fi

# A desktop without defaults of its own: nothing but this prefix (and the MIME database), no
# mimeapps.list anywhere, the cache that the package's trigger makes. GIO and xdg-mime consult it.
mkdir -p "$work/home" "$work/config" "$work/config-dirs"
ln -s /usr/share/mime "$share/mime"
in_clean_desktop() {
    env -i PATH="$prefix/bin:/usr/bin:/bin" HOME="$work/home" XDG_CONFIG_HOME="$work/config" \
        XDG_CONFIG_DIRS="$work/config-dirs" XDG_DATA_HOME="$work/home/.local/share" \
        XDG_DATA_DIRS="$share" XDG_CURRENT_DESKTOP= "$@"
}
default_for_text() {
    update-desktop-database "$share/applications"
    in_clean_desktop gio mime text/plain | head -n 1
    if command -v xdg-mime >/dev/null; then
        echo "xdg-mime: $(in_clean_desktop xdg-mime query default text/plain)"
    fi
}

alone=$(default_for_text)
echo "alone: $alone"
case $alone in *"$app_id"*) echo "the program is the default for text/plain: $alone" >&2; exit 1 ;; esac
in_clean_desktop gio mime text/plain | grep -q "$app_id" &&
    { echo "the program is registered for text/plain" >&2; exit 1; }

# An editor whose entry sorts after the program's, as Mousepad's does.
cat > "$share/applications/org.xfce.mousepad.desktop" <<'ENTRY'
[Desktop Entry]
Type=Application
Name=Editor
Exec=sh -c true %F
MimeType=text/plain;
ENTRY
with_editor=$(default_for_text)
echo "with an editor: $with_editor"
case $with_editor in
    *"$app_id"*) echo "the program is the default for text/plain: $with_editor" >&2; exit 1 ;;
esac
[[ $with_editor == *"org.xfce.mousepad.desktop"* ]] ||
    { echo "the editor is not the default for text/plain: $with_editor" >&2; exit 1; }
