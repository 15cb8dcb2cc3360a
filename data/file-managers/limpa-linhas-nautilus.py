# Nautilus's right-click entry on text files, a nautilus-python extension read from
# /usr/share/nautilus-python/extensions/ for every user (Nautilus has no action files of its own).
import gi

gi.require_version("Nautilus", "4.0")
from gi.repository import GObject, Gio, Nautilus  # noqa: E402


def local_text_paths(files):
    """The selection's paths, or none unless every file is a local text file."""
    paths = []
    for file in files:
        path = file.get_location().get_path()
        if path is None or file.is_directory() or not file.is_mime_type("text/plain"):
            return []
        paths.append(path)
    return paths


def clean(_item, paths):
    # Every file in one run, which ends in one box; GLib reaps the process when it ends.
    Gio.Subprocess.new(["limpa-linhas", "--desde-o-desktop", *paths], Gio.SubprocessFlags.NONE)


class RemoverLinhasEmBranco(GObject.GObject, Nautilus.MenuProvider):
    def get_file_items(self, files):
        paths = local_text_paths(files)
        if not paths:
            return []
        item = Nautilus.MenuItem(
            name="LimpaLinhas::remover-linhas-em-branco",
            label="Remover linhas em branco",
            tip="Copia cada arquivo de texto escolhido sem as linhas em branco",
        )
        item.connect("activate", clean, paths)
        return [item]
