#!/usr/bin/python3
"""Talks to StatusNotifier items and their dbusmenu on the session bus.

  sni.py host-ready            exit 0 when a host is registered with the watcher
  sni.py items                 the registered items, one a line
  sni.py find ID               the item whose Id property is ID
  sni.py props ITEM            NAME=VALUE lines of the item's properties
  sni.py prop ITEM NAME        one property's value
  sni.py ids                   ITEM<TAB>ID lines, in the watcher's order
  sni.py ours PREFIX           ITEM<TAB>ID<TAB>ICON-FILE<TAB>DESC for the active
                               items whose Id starts with PREFIX, where
                               ICON-FILE is IconName when absolute, else the
                               name's PNG in IconThemePath
  sni.py icon ITEM             the image file the item shows: IconName when
                               absolute, else the name's PNG in IconThemePath;
                               exit 1 while it has no IconName
  sni.py menu ITEM             ID<TAB>TYPE<TAB>LABEL lines of the top menu level
  sni.py click ITEM ENTRY-ID   sends the "clicked" event to a menu entry
  sni.py heartbeat ITEM SECS   asks the item's menu for its layout every 50 ms
                               for SECS seconds; prints the longest answer time
                               in ms (the item answers from its main loop)
"""
import sys
import time

from gi.repository import Gio, GLib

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
            # GNOME Shell's form: ":1.16@/org/ayatana/NotificationItem/x"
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


def icon_file(p):
    icon = p.get("IconName", "")
    if icon and not icon.startswith("/"):
        icon = f"{p.get('IconThemePath', '')}/{icon}.png"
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
            icon = icon_file(p)
            desc = p.get("IconAccessibleDesc", "").replace(" ", "_")
            print(f"{name}{path}\t{p['Id']}\t{icon}\t{desc}")
        return 0
    if cmd == "icon":
        icon = icon_file(props(*split(argv[2])))
        print(icon)
        return 0 if icon else 1
    if cmd == "props":
        for k, v in sorted(props(*split(argv[2])).items()):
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
    try:
        sys.exit(main(sys.argv))
    except GLib.Error as e:
        print(e.message, file=sys.stderr)
        sys.exit(1)
