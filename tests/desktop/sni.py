#!/usr/bin/python3
"""Talks to StatusNotifier items and their dbusmenu on the session bus.

  sni.py host-ready            exit 0 when a host is registered with the watcher
  sni.py items                 the registered items, one a line
  sni.py find ID               the item whose Id property is ID
  sni.py props ITEM            NAME=VALUE lines of the item's properties
  sni.py prop ITEM NAME        one property's value
  sni.py ids                   ITEM<TAB>ID lines, in the watcher's order
  sni.py ours PREFIX           ITEM<TAB>ID<TAB>ICON-FILE<TAB>DESC for the active
                               items whose Id starts with PREFIX (ICON-FILE as
                               for icon)
  sni.py icon ITEM             the image file the item shows: IconName when
                               absolute, else the name's PNG in IconThemePath,
                               else its largest IconPixmap written to
                               $SNI_PIXMAP_DIR/<item>_now.png (the one before
                               moves to <item>_before.png); exit 1 while it
                               has neither
  sni.py tooltip ITEM          the ToolTip's title and text, one line each
  sni.py call ITEM METHOD SIG [ARG...]
                               calls an org.kde.StatusNotifierItem method with
                               arguments of the D-Bus signature SIG; prints the
                               error name on failure (exit 1)
  sni.py menu ITEM             ID<TAB>TYPE<TAB>LABEL lines of the top menu level
  sni.py click ITEM ENTRY-ID   sends the "clicked" event to a menu entry
  sni.py heartbeat ITEM SECS   asks the item's menu for its layout every 50 ms
                               for SECS seconds; prints the longest answer time
                               in ms (the item answers from its main loop)
"""
import os
import re
import signal
import sys
import time

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf  # noqa: E402

from gi.repository import Gio, GLib  # noqa: E402

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM_IFACE = "org.kde.StatusNotifierItem"


def bus():
    return Gio.bus_get_sync(Gio.BusType.SESSION, None)


def call(name, path, iface, method, args, reply=None, timeout=3000):
    return bus().call_sync(name, path, iface, method, args,
                           GLib.VariantType.new(reply) if reply else None,
                           Gio.DBusCallFlags.NONE, timeout, None)


def watcher_prop(prop):
    v = call(WATCHER, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
             GLib.Variant("(ss)", (WATCHER, prop)), "(v)")
    return v.unpack()[0]


def items():
    out = []
    # The Haskell watcher lists bare bus names; its own property has the paths.
    try:
        entries = watcher_prop("RegisteredSNIEntries")
        if entries:
            return [(name, path) for name, path in entries]
    except GLib.Error:
        pass
    for entry in watcher_prop("RegisteredStatusNotifierItems"):
        if entry.startswith(":") and "@/" in entry:
            # GNOME Shell's form: ":1.16@/StatusNotifierItem/2"
            name, path = entry.split("@", 1)
            out.append((name, path))
        elif "/" in entry:
            name, path = entry.split("/", 1)
            out.append((name, "/" + path))
        else:
            out.append((entry, "/StatusNotifierItem"))
    return out


def props(name, path):
    v = call(name, path, "org.freedesktop.DBus.Properties", "GetAll",
             GLib.Variant("(s)", (ITEM_IFACE,)), "(a{sv})")
    return v.unpack()[0]


def pixmap_file(key, pixmaps):
    """Writes the largest pixmap as a PNG; its path, "" without one."""
    if not pixmaps:
        return ""
    w, h, data = max(pixmaps, key=lambda p: p[0] * p[1])
    data = bytes(data)
    if w <= 0 or h <= 0 or len(data) != w * h * 4:
        return ""
    # Network-order ARGB to the RGBA the pixbuf takes.
    rgba = bytearray(len(data))
    rgba[0::4], rgba[1::4], rgba[2::4], rgba[3::4] = data[1::4], data[2::4], data[3::4], data[0::4]
    d = os.environ.get("SNI_PIXMAP_DIR") or "/tmp/sni-pixmaps"
    os.makedirs(d, exist_ok=True)
    base = os.path.join(d, re.sub(r"[^A-Za-z0-9]", "_", key))
    now, before = base + "_now.png", base + "_before.png"
    pb = GdkPixbuf.Pixbuf.new_from_bytes(GLib.Bytes.new(bytes(rgba)), GdkPixbuf.Colorspace.RGB, True, 8, w, h, w * 4)
    tmp = base + "_new.png"
    pb.savev(tmp, "png", [], [])
    if os.path.exists(now):
        with open(now, "rb") as a, open(tmp, "rb") as b:
            same = a.read() == b.read()
        if same:
            os.unlink(tmp)
            return now
        os.replace(now, before)
    os.replace(tmp, now)
    return now


def icon_file(p, key=""):
    icon = p.get("IconName", "")
    if icon and not icon.startswith("/"):
        icon = f"{p.get('IconThemePath', '')}/{icon}.png"
    if not icon:
        icon = pixmap_file(key or p.get("Id", "item"), p.get("IconPixmap", []))
    return icon


def split(item):
    name, path = item.split("/", 1)
    return name, "/" + path


def main(argv):
    cmd = argv[1]
    if cmd == "host-ready":
        return 0 if watcher_prop("IsStatusNotifierHostRegistered") else 1
    if cmd == "items":
        for name, path in items():
            print(f"{name}{path}")
        return 0
    if cmd == "find":
        for name, path in items():
            try:
                if props(name, path).get("Id") == argv[2]:
                    print(f"{name}{path}")
                    return 0
            except GLib.Error:
                pass
        return 1
    if cmd == "prop":
        print(props(*split(argv[2])).get(argv[3], ""))
        return 0
    if cmd == "ids":
        for name, path in items():
            try:
                print(f"{name}{path}\t{props(name, path).get('Id', '')}")
            except GLib.Error:
                pass
        return 0
    if cmd == "ours":
        for name, path in items():
            try:
                p = props(name, path)
            except GLib.Error:
                continue
            if not p.get("Id", "").startswith(argv[2]) or p.get("Status") != "Active":
                continue
            icon = icon_file(p, f"{name}{path}")
            desc = p.get("IconAccessibleDesc", "").replace(" ", "_")
            print(f"{name}{path}\t{p['Id']}\t{icon}\t{desc}")
        return 0
    if cmd == "icon":
        icon = icon_file(props(*split(argv[2])), argv[2])
        print(icon)
        return 0 if icon else 1
    if cmd == "tooltip":
        tip = props(*split(argv[2])).get("ToolTip")
        if not tip:
            return 1
        print(tip[2])
        print(tip[3])
        return 0
    if cmd == "call":
        name, path = split(argv[2])
        sig = argv[4]
        args = []
        for t, a in zip(sig.strip("()"), argv[5:]):
            args.append(int(a) if t in "iu" else a)
        try:
            bus().call_sync(name, path, ITEM_IFACE, argv[3], GLib.Variant(sig, tuple(args)) if sig != "()" else None,
                            None, Gio.DBusCallFlags.NONE, 3000, None)
        except GLib.Error as e:
            print(Gio.DBusError.get_remote_error(e) or e.message)
            return 1
        return 0
    if cmd == "props":
        for k, v in sorted(props(*split(argv[2])).items()):
            if k in ("IconPixmap", "AttentionIconPixmap", "OverlayIconPixmap"):
                v = " ".join(f"{w}x{h}" for w, h, _ in v)
            elif k == "ToolTip":
                v = f"{v[2]} / {v[3]}"
            print(f"{k}={v}")
        return 0
    if cmd == "menu":
        name, path = split(argv[2])
        menu = props(name, path)["Menu"]
        layout = call(name, menu, "com.canonical.dbusmenu", "GetLayout",
                      GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))").unpack()[1]
        for child in layout[2]:
            cid, cprops, _ = child
            if not cprops.get("visible", True):
                continue
            print(f"{cid}\t{cprops.get('type', 'standard')}\t{cprops.get('label', '')}")
        return 0
    if cmd == "click":
        name, path = split(argv[2])
        menu = props(name, path)["Menu"]
        call(name, menu, "com.canonical.dbusmenu", "Event",
             GLib.Variant("(isvu)", (int(argv[3]), "clicked", GLib.Variant("i", 0), 0)))
        return 0
    if cmd == "heartbeat":
        name, path = split(argv[2])
        menu = props(name, path)["Menu"]
        end = time.monotonic() + float(argv[3])
        worst = 0.0
        while time.monotonic() < end:
            t0 = time.monotonic()
            call(name, menu, "com.canonical.dbusmenu", "GetLayout",
                 GLib.Variant("(iias)", (0, 0, [])), "(u(ia{sv}av))", timeout=10000)
            worst = max(worst, time.monotonic() - t0)
            time.sleep(0.05)
        print(int(worst * 1000))
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    # A reader that stops early (head -n1) ends us quietly.
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    try:
        sys.exit(main(sys.argv))
    except GLib.Error as e:
        print(e.message, file=sys.stderr)
        sys.exit(1)
