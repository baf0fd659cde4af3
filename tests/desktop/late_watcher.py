#!/usr/bin/python3
"""A StatusNotifier watcher that owns its bus name a while before it can take
registrations, as a host that is still starting up does.

  late_watcher.py DELAY-MS [PIDFILE]

WATCHER_ANSWER=error answers every RegisterStatusNotifierItem with a D-Bus
error and lists nothing; WATCHER_ANSWER=never never answers it.

Takes org.kde.StatusNotifierWatcher at once, exports /StatusNotifierWatcher
only DELAY-MS later (calls before that fail with UnknownObject), then lists
the items registered with it ("NAME/PATH") and counts every registration in
its RegistrationCount property. No host of its own: IsStatusNotifierHostRegistered
is true so that items show themselves.

With PIDFILE the bus connection is made by a process that exits at once: a
child takes the connection over and serves it, and writes its pid to
PIDFILE. The bus then names the gone process as the watcher's owner, as it
does for a watcher that exits between GetConnectionUnixProcessID and the
look at /proc.
"""
import os
import socket
import sys

from gi.repository import Gio, GLib

XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <property name="RegistrationCount" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  </interface>
</node>"""

items = []
count = 0
unanswered = []


def on_call(conn, sender, path, iface, method, params, invocation):
    global count
    if method == "RegisterStatusNotifierItem" and os.environ.get("WATCHER_ANSWER") == "error":
        invocation.return_dbus_error("org.freedesktop.DBus.Error.Failed", "refused")
        return
    if method == "RegisterStatusNotifierItem" and os.environ.get("WATCHER_ANSWER") == "never":
        unanswered.append(invocation)
        return
    if method == "RegisterStatusNotifierItem":
        service = params.unpack()[0]
        entry = sender + service if service.startswith("/") else service + "/StatusNotifierItem"
        count += 1
        if entry not in items:
            items.append(entry)
            conn.emit_signal(None, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                             "StatusNotifierItemRegistered", GLib.Variant("(s)", (entry,)))
    invocation.return_value(None)


def on_get(conn, sender, path, iface, prop):
    if prop == "RegisteredStatusNotifierItems":
        return GLib.Variant("as", items)
    if prop == "IsStatusNotifierHostRegistered":
        return GLib.Variant("b", True)
    if prop == "RegistrationCount":
        return GLib.Variant("i", count)
    return GLib.Variant("i", 0)


def orphaned_bus(pidfile):
    # Connected before forking, so the bus daemon keeps the parent's pid.
    address = os.environ["DBUS_SESSION_BUS_ADDRESS"].split(";")[0]
    fields = dict(f.split("=", 1) for f in address.split(":", 1)[1].split(","))
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    sock.connect(fields["path"] if "path" in fields else "\0" + fields["abstract"])
    if os.fork() != 0:
        os._exit(0)
    with open(pidfile, "w") as f:
        f.write(str(os.getpid()))
    stream = Gio.Socket.new_from_fd(sock.detach()).connection_factory_create_connection()
    flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
    return Gio.DBusConnection.new_sync(stream, None, flags, None, None)


def main():
    delay = int(sys.argv[1])
    if len(sys.argv) > 2:
        bus = orphaned_bus(sys.argv[2])
    else:
        bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]

    def export():
        bus.register_object("/StatusNotifierWatcher", info, on_call, on_get, None)
        return False

    Gio.bus_own_name_on_connection(bus, "org.kde.StatusNotifierWatcher", Gio.BusNameOwnerFlags.NONE,
                                   lambda *a: GLib.timeout_add(delay, export), None)
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
