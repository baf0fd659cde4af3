#!/usr/bin/python3
"""An ordinary focused window that logs what reaches it.

  probe_window.py LOG X Y   a 300 x 200 window at (X, Y), titled "probe";
                            each key press ("key NAME") and button press
                            ("press") reaching it is appended to LOG
"""
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402

log_path, x, y = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])


def note(text):
    with open(log_path, "a") as f:
        f.write(text + "\n")


win = Gtk.Window(title="probe")
win.set_default_size(300, 200)
win.move(x, y)
win.add_events(Gdk.EventMask.BUTTON_PRESS_MASK | Gdk.EventMask.KEY_PRESS_MASK)
win.connect("key-press-event", lambda w, e: note("key " + Gdk.keyval_name(e.keyval)))
win.connect("button-press-event", lambda w, e: note("press"))
win.connect("map-event", lambda w, e: note("mapped"))
win.connect("destroy", Gtk.main_quit)
win.show_all()
win.present()
Gtk.main()
