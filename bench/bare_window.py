#!/usr/bin/python3
# The floor the program's window is measured against: a bare WebKitGTK window of the same size
# showing one static page, with nothing of ours in it.
#   bare_window.py PAGE.html
# Prints "ready" once the page has loaded; ends when its window is closed or it is killed.
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import Gtk, WebKit2  # noqa: E402


def main():
    window = Gtk.Window(title="bare")
    window.set_default_size(1280, 800)
    view = WebKit2.WebView()

    def loaded(_view, event):
        if event == WebKit2.LoadEvent.FINISHED:
            print("ready", flush=True)

    view.connect("load-changed", loaded)
    window.add(view)
    window.connect("destroy", Gtk.main_quit)
    view.load_uri("file://" + sys.argv[1])
    window.show_all()
    Gtk.main()


main()
