# Shared harness of the desktop tests: a private headless desktop session
# (Xvfb, a private session bus, optionally xfwm4, an xfce4-panel acting as the
# StatusNotifier host, optionally the desktop portal), and helpers to run and
# talk to the real program.
#
# How a test uses it: start the script with
#     source "$(dirname "$0")/lib.sh"
# Sourcing it first re-runs the whole test script in a private mount and
# network namespace with its own empty tmpfs /tmp (tests/private_tmp.sh), so
# the program's lock, private directory and label images never meet another
# instance on the machine, and X servers' abstract sockets stay apart. Nothing
# the test does before the source line runs twice; put nothing there.
#
#   desk_start [--wm] [--portal]   bring the session up (DESK_PANEL=none: no
#                                  xfce4-panel, and no portal either)
#   tre_start [ENV=VALUE...]       start the program in the background ($TRE_PID)
#   tre_stop PID [SIGNAL]          signal a program we started (never 0 or empty)
#   tre_wait_exit [PID [SECONDS]]  wait for it to end ($EXIT_STATUS)
#   tre_item [SECONDS]             the program's StatusNotifier item, once registered
#   wait_for SECONDS COMMAND...    wait for a condition instead of sleeping; a
#                                  single argument is shell text to evaluate
#   tre_running PID                the pid is alive (not ended, not a zombie)
#   shot FILE [WxH+X+Y]            screenshot of the screen, or of a rectangle
#   icon_file ITEM                 the image file the item shows now
#   write_settings [LINE...]       the program's settings.conf, one argument a
#                                  line; without any, no settings file
#   settings_file                  where that file is
#   sni ARGS...                    tests/desktop/sni.py with the session's bus
#   trayer_start                   an XEmbed-only tray at the top right ($TRAYER_PID)
#   tray_owned                     an XEmbed tray owns the tray selection
#   check COND MESSAGE / fail MESSAGE / finish
#   $LOCK                          the lock path (inside the private /tmp)
#
# Everything started here is stopped on exit, in reverse order.

# A test that must reach the package mirror sets DESK_KEEP_NET=1 before the
# source line and keeps the machine's network (Xvfb's -displayfd still keeps
# displays apart).
if [ -z "${TREVANTO_PRIVATE_TMP:-}" ]; then
  desk_net=--net
  [ "${DESK_KEEP_NET:-}" = 1 ] && desk_net=
  exec bash "$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/private_tmp.sh" $desk_net bash "${BASH_SOURCE[-1]}" "$@"
fi

set -u
DESK_DIR=$(mktemp -d /tmp/trevanto-desk-XXXXXX)
DESK_PIDS=()
DESK_FAILED=0
DESK_HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
TREVANTO_BINARY=${TREVANTO_BINARY:-$DESK_HERE/../../build/Trevanto}
PY=/usr/bin/python3

log() { printf '%s\n' "$*" >&2; }
fail() { log "FAIL: $*"; DESK_FAILED=1; }
check() { if eval "$1"; then log "ok: $2"; else fail "$2"; fi; }

# A misspelt or missing helper must fail the test, not fall through to a
# "|| finish" that passes. The handler runs in a subshell, so it leaves a mark
# for finish to see.
command_not_found_handle() {
  log "FAIL: command not found: $1"
  [ -n "${DESK_DIR:-}" ] && echo "$1" >>"$DESK_DIR/missing_commands"
  return 127
}

# The start time of a pid, so we only ever signal processes we started.
pid_start() { awk '{print $22}' "/proc/$1/stat" 2>/dev/null; }

desk_track() { DESK_PIDS+=("$1:$(pid_start "$1")"); }

desk_kill() {
  local entry pid start
  for ((i = ${#DESK_PIDS[@]} - 1; i >= 0; i--)); do
    entry=${DESK_PIDS[$i]}
    pid=${entry%%:*}
    start=${entry#*:}
    if [ -n "$start" ] && [ "$(pid_start "$pid")" = "$start" ]; then
      kill "$pid" 2>/dev/null
      wait_for 2.5 "[ \"\$(pid_start $pid)\" != $start ]" || kill -9 "$pid" 2>/dev/null
    fi
  done
  DESK_PIDS=()
}

DESK_RUN=
desk_cleanup() {
  desk_kill
  rm -rf "$DESK_DIR"
  [ -n "$DESK_RUN" ] && rm -rf "$DESK_RUN"
}
trap desk_cleanup EXIT

# Pauses $1 seconds by reading from a pipe nobody writes to, rather than
# starting `sleep`: tests that list processes see none of the harness's.
mkfifo "$DESK_DIR/never"
exec 9<>"$DESK_DIR/never"
desk_pause() { read -r -t "$1" -u 9 || true; }

# The time in microseconds, whatever the locale's decimal sign.
desk_usec() { DESK_USEC=${EPOCHREALTIME//[!0-9]/}; }

# Waits up to $1 seconds (a fraction allowed) for the command in the
# remaining arguments to succeed; a single argument is evaluated as shell
# text, so that it may hold tests, pipes and $(...). Runs in this shell:
# what the command sets stays set.
wait_for() {
  local whole=${1%.*} frac=0
  [ "$whole" = "$1" ] || frac=${1#*.}
  frac=${frac}000000
  shift
  desk_usec
  local end=$((DESK_USEC + ${whole:-0} * 1000000 + 10#${frac:0:6}))
  while :; do
    if [ $# = 1 ]; then eval "$1" >/dev/null 2>&1 && return 0
    else "$@" >/dev/null 2>&1 && return 0; fi
    desk_usec
    [ "$DESK_USEC" -ge "$end" ] && return 1
    desk_pause 0.1
  done
}

# A screenshot of the whole screen, or of the rectangle WxH+X+Y in it.
shot() {
  if [ -n "${2:-}" ]; then import -window root -crop "$2" +repage "$1" 2>/dev/null
  else import -window root "$1" 2>/dev/null; fi
}

# Pixmaps it writes out go to the test's own directory.
sni() { SNI_PIXMAP_DIR=$DESK_DIR/pixmaps "$PY" "$DESK_HERE/sni.py" "$@"; }

# The image file an item shows: an absolute IconName as it is, else that
# name's PNG in the item's IconThemePath, else its IconPixmap written out
# as a PNG. Fails while it shows no icon.
icon_file() { sni icon "$1"; }

# A bus configuration that lets everyone send, watch and own anything:
# LISTEN address, and a directory of startable services if given.
bus_config() {
  cat <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>$1</listen>
${2:+  <servicedir>$2</servicedir>
}  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
}

desk_start() {
  local wm=0 portal=0
  for a in "$@"; do
    case $a in --wm) wm=1 ;; --portal) portal=1 ;; esac
  done

  export HOME=$DESK_DIR/home
  # A real session's runtime directory is a tmpfs, as our private /tmp is.
  export XDG_RUNTIME_DIR=$DESK_DIR/run
  export XDG_CONFIG_HOME=$HOME/.config XDG_CACHE_HOME=$HOME/.cache XDG_DATA_HOME=$HOME/.local/share
  mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_DATA_HOME"
  mkdir -m 0700 -p "$XDG_RUNTIME_DIR"
  chmod 0700 "$XDG_RUNTIME_DIR"
  export NO_AT_BRIDGE=1 GDK_BACKEND=x11
  unset WAYLAND_DISPLAY SESSION_MANAGER XDG_CURRENT_DESKTOP DBUS_SESSION_BUS_ADDRESS
  # The locale is the test's choice, never the machine's.
  unset LANGUAGE LC_ALL LC_MESSAGES
  export LANG=${TRE_LANG:-C.UTF-8}

  # X server on a free display.
  exec 3>"$DESK_DIR/display"
  Xvfb -displayfd 3 -screen 0 "${DESK_SCREEN:-1280x800}x24" -nolisten tcp >"$DESK_DIR/xvfb.log" 2>&1 &
  desk_track $!
  exec 3>&-
  wait_for 10 test -s "$DESK_DIR/display" || { fail "Xvfb did not start"; return 1; }
  export DISPLAY=:$(head -n1 "$DESK_DIR/display")

  # A private session bus that can start only the services we list.
  mkdir -p "$DESK_DIR/services"
  for s in org.xfce.Xfconf ca.desrt.dconf; do
    [ -f /usr/share/dbus-1/services/$s.service ] && cp /usr/share/dbus-1/services/$s.service "$DESK_DIR/services/"
  done
  bus_config "unix:dir=$DESK_DIR" "$DESK_DIR/services" >"$DESK_DIR/bus.conf"
  exec 3>"$DESK_DIR/bus-address"
  dbus-daemon --config-file="$DESK_DIR/bus.conf" --nofork --print-address=3 >"$DESK_DIR/dbus.log" 2>&1 &
  desk_track $!
  exec 3>&-
  wait_for 10 test -s "$DESK_DIR/bus-address" || { fail "session bus did not start"; return 1; }
  export DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$DESK_DIR/bus-address")

  if [ $wm = 1 ]; then
    xfwm4 --compositor=off >"$DESK_DIR/xfwm4.log" 2>&1 &
    desk_track $!
    wait_for 10 sh -c 'xprop -root _NET_WORKAREA | grep -q "="' || log "note: no work area from the window manager"
  fi

  # DESK_PANEL=none leaves the StatusNotifier host to the test.
  [ "${DESK_PANEL:-xfce}" = xfce ] || return 0
  panel_config
  panel_start || return 1
  if [ $wm = 1 ]; then
    # The panel's strut reaches the work area a moment after it maps.
    wait_for 10 sh -c 'xprop -root _NET_WORKAREA | grep -q "= [0-9]*, [1-9]"' || log "note: the work area does not reflect the panel"
  fi

  if [ $portal = 1 ]; then
    /usr/libexec/xdg-desktop-portal-gtk >"$DESK_DIR/portal-gtk.log" 2>&1 &
    desk_track $!
    wait_for 10 bus_has_name org.freedesktop.impl.portal.desktop.gtk || { fail "portal backend did not start"; return 1; }
    /usr/libexec/xdg-desktop-portal >"$DESK_DIR/portal.log" 2>&1 &
    desk_track $!
    wait_for 10 bus_has_name org.freedesktop.portal.Desktop || { fail "portal did not start"; return 1; }
  fi
}

bus_has_name() {
  gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus \
    -m org.freedesktop.DBus.NameHasOwner "$1" 2>/dev/null | grep -q true
}
bus_lacks_name() { ! bus_has_name "$1"; }

# gtk-sni-tray with a watcher of its own (SNI_TRAY_PID), once its host is
# registered. Under load the tray's host sometimes asks its watcher before
# that is ready, and the tray exits: it is started again, three times at most.
sni_tray_start() {
  local try
  for try in 1 2 3; do
    gtk-sni-tray-standalone --watcher --top --size 28 >>"$DESK_DIR/sni-tray.log" 2>&1 &
    SNI_TRAY_PID=$!
    desk_track $SNI_TRAY_PID
    wait_for 20 sni host-ready && kill -0 "$SNI_TRAY_PID" 2>/dev/null && return 0
    log "gtk-sni-tray did not come up (try $try)"
    kill -9 "$SNI_TRAY_PID" 2>/dev/null
    wait "$SNI_TRAY_PID" 2>/dev/null
  done
  return 1
}

# True when an XEmbed system tray owns the X selection _NET_SYSTEM_TRAY_S0.
tray_owned() {
  "$PY" -c '
import ctypes, sys
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XInternAtom.restype = ctypes.c_ulong
x.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x.XGetSelectionOwner.restype = ctypes.c_ulong
d = x.XOpenDisplay(None)
sys.exit(0 if d and x.XGetSelectionOwner(d, x.XInternAtom(d, b"_NET_SYSTEM_TRAY_S0", 0)) else 1)'
}

# trayer (TRAYER_PID), an XEmbed-only tray 28 px high at the top right that
# reserves its strip of the screen, once it owns the tray selection. It
# brings no StatusNotifier watcher.
trayer_start() {
  trayer --edge top --align right --widthtype request --height 28 --SetDockType true --SetPartialStrut true \
    --transparent false --tint 0xdcdad5 >>"$DESK_DIR/trayer.log" 2>&1 &
  TRAYER_PID=$!
  desk_track $TRAYER_PID
  wait_for 10 tray_owned || { fail "trayer did not take the tray selection"; return 1; }
}

# What GNOME Shell needs besides the desktop: a system bus, here a private
# one on a private /run/dbus (the caller runs in a mount namespace of its
# own), and settings that start it with the AppIndicator extension, without
# the welcome tour or animations.
gnome_prepare() {
  # A fresh root (a chroot) may not have made /run/dbus yet.
  mkdir -p /run/dbus /run/systemd && mount -t tmpfs tmpfs /run/dbus && mount -t tmpfs tmpfs /run/systemd ||
    { log "no private /run/dbus"; return 1; }
  bus_config unix:path=/run/dbus/system_bus_socket >"$DESK_DIR/system.conf"
  dbus-daemon --config-file="$DESK_DIR/system.conf" --nofork >"$DESK_DIR/system-bus.log" 2>&1 &
  desk_track $!
  wait_for 5 test -S /run/dbus/system_bus_socket || { log "system bus did not start"; return 1; }
  export XDG_SESSION_TYPE=x11 XDG_CURRENT_DESKTOP=GNOME
  gsettings set org.gnome.shell enabled-extensions "['ubuntu-appindicators@ubuntu.com']"
  gsettings set org.gnome.shell disable-user-extensions false
  gsettings set org.gnome.shell welcome-dialog-last-shown-version '999'
  gsettings set org.gnome.desktop.interface enable-animations false
}

# GNOME Shell (GNOME_SHELL_PID), once its watcher is there; it starts in the
# overview, which is closed.
gnome_shell_start() {
  gnome-shell --x11 --replace >>"$DESK_DIR/gnome-shell.log" 2>&1 &
  GNOME_SHELL_PID=$!
  desk_track $GNOME_SHELL_PID
  wait_for 60 bus_has_name org.kde.StatusNotifierWatcher || return 1
  wait_for 10 gdbus call --session -d org.gnome.Shell -o /org/gnome/Shell \
    -m org.freedesktop.DBus.Properties.Set org.gnome.Shell OverviewActive '<false>'
  return 0
}

# One top panel, 28 px high (DESK_PANEL_SIZE), holding a separator and the
# notification area, and after them the panel plugins named in
# DESK_PANEL_PLUGINS (module names, such as "cpugraph"), if any.
panel_config() {
  local dir=$XDG_CONFIG_HOME/xfce4/xfconf/xfce-perchannel-xml
  local ids="" plugins="" n=2 p
  for p in ${DESK_PANEL_PLUGINS:-}; do
    n=$((n + 1))
    ids+="        <value type=\"int\" value=\"$n\"/>"$'\n'
    plugins+="    <property name=\"plugin-$n\" type=\"string\" value=\"$p\"/>"$'\n'
  done
  mkdir -p "$dir"
  cat >"$dir/xfce4-panel.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="${DESK_PANEL_SIZE:-28}"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
        <value type="int" value="2"/>
${ids}      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="separator"/>
    <property name="plugin-2" type="string" value="systray"/>
${plugins}  </property>
</channel>
XML
}

PANEL_PID=
panel_start() {
  xfce4-panel --disable-wm-check >>"$DESK_DIR/panel.log" 2>&1 &
  PANEL_PID=$!
  desk_track $PANEL_PID
  wait_for 20 sni host-ready || { fail "StatusNotifier host did not come up"; return 1; }
}

panel_kill() {
  [ -n "$PANEL_PID" ] && [ "$PANEL_PID" != 0 ] && kill -9 "$PANEL_PID" 2>/dev/null
  wait "$PANEL_PID" 2>/dev/null
  wait_for 5 bus_lacks_name org.kde.StatusNotifierWatcher
}

# The program's settings file, and a writer for it: each argument one line,
# no argument no file (the program's defaults).
settings_file() { echo "$XDG_CONFIG_HOME/Trevanto/settings.conf"; }
write_settings() {
  mkdir -p "$XDG_CONFIG_HOME/Trevanto"
  if [ $# -gt 0 ]; then printf '%s\n' "$@" >"$(settings_file)"; else rm -f "$(settings_file)"; fi
}

# Sends a signal (TERM unless given) to a program this test started. An empty
# or 0 pid is refused: "kill 0" would signal the whole process group, ctest
# and CI included.
tre_stop() {
  local pid=${1:-} sig=${2:-TERM}
  case $pid in '' | 0 | *[!0-9]*) fail "tre_stop: no pid to signal ('$pid')"; return 1 ;; esac
  kill -"$sig" "$pid" 2>/dev/null
}

TRE_PID=
TRE_LOG=
# Starts the program; extra arguments are NAME=VALUE environment settings.
tre_start() {
  TRE_LOG=$DESK_DIR/trevanto-$RANDOM.log
  env "$@" "$TREVANTO_BINARY" >"$TRE_LOG" 2>&1 &
  TRE_PID=$!
  desk_track $TRE_PID
}

# Waits for a started program to exit and sets EXIT_STATUS (124 after a
# time-out). Must run in the shell that started it, not in $(...).
EXIT_STATUS=
tre_wait_exit() {
  local pid=${1:-$TRE_PID} timeout=${2:-10}
  wait_for "$timeout" "! tre_running $pid" || { EXIT_STATUS=124; return; }
  wait "$pid" 2>/dev/null
  EXIT_STATUS=$?
}

# The pid exists and has not ended (a zombie has).
tre_running() { [ -d "/proc/$1" ] && [ "$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null)" != Z ]; }

# The item path of the program ("bus-name/object-path"), once it is registered.
TRE_ITEM=
tre_find_item() { TRE_ITEM=$(sni find tre-vanto 2>/dev/null) && [ -n "$TRE_ITEM" ]; }
tre_item() { wait_for "${1:-30}" tre_find_item && echo "$TRE_ITEM"; }

LOCK=/tmp/Trevanto-$(id -u).lock

# Ends the test script with the collected verdict.
finish() {
  if [ -s "$DESK_DIR/missing_commands" ]; then fail "commands not found: $(sort -u "$DESK_DIR/missing_commands" | tr '\n' ' ')"; fi
  if [ $DESK_FAILED = 0 ]; then log "PASS"; exit 0; fi
  log "--- logs in $DESK_DIR ---"
  for f in "$DESK_DIR"/*.log; do log "== $f"; tail -n 20 "$f" >&2; done
  exit 1
}
