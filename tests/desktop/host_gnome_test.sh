#!/usr/bin/env bash
# The readings in GNOME Shell with Debian's AppIndicator extension (46),
# which cannot show a wide image: the program icon with the readings as the
# label text. GNOME Shell needs a system bus; it gets a private one on a
# private /run/dbus.
source "$(dirname "$0")/hosts.sh"
HOST_REGION="0 0 1920 32"
HOST_CLICK=1
export FIND_TOLERANCE=24

SHELL_PID=
host_up() {
  gnome-shell --x11 --replace >>"$DESK_DIR/gnome-shell.log" 2>&1 &
  SHELL_PID=$!
  desk_track $SHELL_PID
  wait_for 60 bus_has_name org.kde.StatusNotifierWatcher || { fail "GNOME Shell's watcher did not appear"; finish; }
  # It starts in the overview.
  wait_for 10 gdbus call --session -d org.gnome.Shell -o /org/gnome/Shell \
    -m org.freedesktop.DBus.Properties.Set org.gnome.Shell OverviewActive '<false>'
}
host_restart() {
  kill -9 "$SHELL_PID" 2>/dev/null
  wait "$SHELL_PID" 2>/dev/null
  wait_for 5 sh -c '! gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus -m org.freedesktop.DBus.NameHasOwner org.kde.StatusNotifierWatcher | grep -q true'
  host_up
}

DESK_SCREEN=1920x1080 DESK_PANEL=none desk_start || finish
mount -t tmpfs tmpfs /run/dbus && mkdir -p /run/systemd && mount -t tmpfs tmpfs /run/systemd || { fail "no private /run/dbus"; finish; }
cat >"$DESK_DIR/system.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=/run/dbus/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
dbus-daemon --config-file="$DESK_DIR/system.conf" --nofork >"$DESK_DIR/system-bus.log" 2>&1 &
desk_track $!
wait_for 5 test -S /run/dbus/system_bus_socket || { fail "system bus did not start"; finish; }

export XDG_SESSION_TYPE=x11 XDG_CURRENT_DESKTOP=GNOME
gsettings set org.gnome.shell enabled-extensions "['ubuntu-appindicators@ubuntu.com']"
gsettings set org.gnome.shell disable-user-extensions false
gsettings set org.gnome.shell welcome-dialog-last-shown-version '999'
gsettings set org.gnome.desktop.interface enable-animations false
host_up

host_suite text panel-gnome
finish
