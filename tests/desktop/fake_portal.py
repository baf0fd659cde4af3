#!/usr/bin/python3
"""A settings portal that misbehaves on demand.

  fake_portal.py MODE

Owns org.freedesktop.portal.Desktop and answers org.freedesktop.portal.Settings
"Read" on /org/freedesktop/portal/desktop as MODE says:

  dark, light  <<uint32 1>> or <<uint32 2>>, as the real portal does
  wrong        each Read gets the next reply of WRONG_REPLIES, whose types a
               portal must never send (the last one repeats)
  hang         never answers

Replies are written by hand from a message filter, so any type goes out as
it is. A control interface on /control (org.trevanto.test.FakePortal):

  SetMode(s)     switches MODE
  Emit()         one well-formed SettingChanged for the colour scheme
  EmitBad()      one SettingChanged of each malformed shape in BAD_SIGNALS
  Flood(u n)     n well-formed SettingChanged at once, alternating 1 and 2,
                 the last one saying what Read answers from then on
  Reads() -> u   how many Reads came in so far
"""
import sys

from gi.repository import Gio, GLib

NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
IFACE = "org.freedesktop.portal.Settings"
CONTROL = "org.trevanto.test.FakePortal"


def nested(value, depth):
    for _ in range(depth):
        value = GLib.Variant("v", value)
    return value


WRONG_REPLIES = [
    GLib.Variant("(s)", ("prefer-dark",)),
    GLib.Variant("(v)", (GLib.Variant("s", "dark"),)),
    GLib.Variant("(v)", (GLib.Variant("i", 1),)),
    GLib.Variant("(v)", (GLib.Variant("(u)", (1,)),)),
    GLib.Variant("(v)", (GLib.Variant("u", 7),)),
    GLib.Variant("(v)", (nested(GLib.Variant("s", "dark"), 60),)),
    GLib.Variant("(vv)", (GLib.Variant("u", 1), GLib.Variant("u", 1))),
    GLib.Variant("()", ()),
]

BAD_SIGNALS = [
    GLib.Variant("(ss)", ("org.freedesktop.appearance", "color-scheme")),
    GLib.Variant("(sss)", ("org.freedesktop.appearance", "color-scheme", "dark")),
    GLib.Variant("(ssv)", ("org.freedesktop.appearance", "color-scheme", GLib.Variant("s", "dark"))),
    GLib.Variant("(ssv)", ("org.freedesktop.appearance", "color-scheme", GLib.Variant("i", 1))),
    GLib.Variant("(uuu)", (1, 1, 1)),
    None,
]

state = {"mode": sys.argv[1], "reads": 0, "wrong": 0, "value": 1}


def reply(conn, msg, body):
    out = msg.new_method_reply()
    if body is not None:
        out.set_body(body)
    conn.send_message(out, Gio.DBusSendMessageFlags.NONE)


def emit(conn, body):
    conn.emit_signal(None, PATH, IFACE, "SettingChanged", body)


def scheme_signal(value):
    return GLib.Variant("(ssv)", ("org.freedesktop.appearance", "color-scheme", GLib.Variant("u", value)))


def on_read(conn, msg):
    state["reads"] += 1
    mode = state["mode"]
    if mode == "hang":
        return
    if mode == "wrong":
        i = min(state["wrong"], len(WRONG_REPLIES) - 1)
        state["wrong"] += 1
        reply(conn, msg, WRONG_REPLIES[i])
        return
    value = {"dark": 1, "light": 2}.get(mode, state["value"])
    reply(conn, msg, GLib.Variant("(v)", (GLib.Variant("v", GLib.Variant("u", value)),)))


def flood(conn, msg, n):
    for i in range(n):
        emit(conn, scheme_signal(1 if (n - i) % 2 == 1 else 2))
    state["mode"] = "dark" if n % 2 == 1 else "light"
    reply(conn, msg, None)
    return False


def on_control(conn, msg):
    member = msg.get_member()
    body = msg.get_body()
    if member == "SetMode":
        state["mode"] = body.unpack()[0]
        state["wrong"] = 0
        reply(conn, msg, None)
    elif member == "Emit":
        emit(conn, scheme_signal(1 if state["mode"] == "dark" else 2))
        reply(conn, msg, None)
    elif member == "EmitBad":
        for b in BAD_SIGNALS:
            emit(conn, b)
        reply(conn, msg, None)
    elif member == "Flood":
        # From the main loop: the filter runs on GDBus's own thread.
        GLib.idle_add(flood, conn, msg, body.unpack()[0])
    elif member == "Reads":
        reply(conn, msg, GLib.Variant("(u)", (state["reads"],)))
    else:
        conn.send_message(msg.new_method_error_literal("org.freedesktop.DBus.Error.UnknownMethod", member),
                          Gio.DBusSendMessageFlags.NONE)


def on_message(conn, msg, incoming):
    if not incoming or msg.get_message_type() != Gio.DBusMessageType.METHOD_CALL:
        return msg
    if msg.get_path() == PATH and msg.get_interface() == IFACE and msg.get_member() == "Read":
        on_read(conn, msg)
        return None
    if msg.get_path() == "/control" and msg.get_interface() == CONTROL:
        on_control(conn, msg)
        return None
    return msg


def main():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    bus.add_filter(on_message)
    Gio.bus_own_name_on_connection(bus, NAME, Gio.BusNameOwnerFlags.NONE, None, None)
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
