#!/usr/bin/env python3
"""A small window that offers files to drag, as a file manager does (text/uri-list over XDND).

usage: drag_source.py X Y FILE...
Shows a 120x120 window at X,Y on the screen and prints "ready" once it is there; a press on it
and a drag away carry the files. Prints "ended" when a drag ends, after "failed REASON" when no
window took the files.
"""
import os
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

x, y = int(sys.argv[1]), int(sys.argv[2])
uris = [GLib.filename_to_uri(os.path.abspath(p), None) for p in sys.argv[3:]]

window = Gtk.Window(title="plenko drag source")
window.set_default_size(120, 120)
window.move(x, y)
box = Gtk.EventBox()
box.add(Gtk.Label(label="files"))
window.add(box)

box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
box.drag_source_add_uri_targets()
box.connect("drag-data-get", lambda _w, _c, data, _i, _t: data.set_uris(uris))


box.connect("drag-failed", lambda _w, _c, result: print(f"failed {result.value_nick}", flush=True))
box.connect("drag-end", lambda *_: print("ended", flush=True))
window.connect("map-event", lambda *_: GLib.timeout_add(200, lambda: print("ready", flush=True) and False))
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
