# The idle benchmark's desktops beyond tests/desktop/lib.sh: the hosts' own
# monitors set to the program's 2 s refresh, and Plasma. Sourced by the
# benchmark's desktop script after lib.sh.

# xfce4-panel's CPU graph, system load and network load plugins (ids 3, 4
# and 5 in panel_config), before the panel starts. The CPU graph offers no
# 2 s rate: its slowest, 3 s, is the nearest that does not favour us. The
# network plugin watches the interface the program measures.
plugins_config() {
  local dir=$DESK_DIR/home/.config/xfce4/panel
  mkdir -p "$dir"
  printf 'UpdateInterval=4\n' >"$dir/cpugraph-3.rc"
  printf 'Network_Device=tre-idle\nUpdate_Interval=2000\n' >"$dir/netload-5.rc"
}

# The system load plugin keeps its interval in xfconf and reads it when it
# starts: set, then the panel started again (a panel that restarts itself
# would leave the desktop's tracked processes).
plugins_tune() {
  xfconf-query -c xfce4-panel -p /plugins/plugin-4/timeout -n -t uint -s 2000 || return 1
  panel_kill
  panel_start
}

# Debian's system-monitor extension next to the AppIndicator one, with CPU,
# memory and network (its defaults) every 2 s.
sysmon_config() {
  local uuid=system-monitor@paradoxxx.zero.gmail.com k
  local schemas=/usr/share/gnome-shell/extensions/$uuid/schemas
  [ -d "$schemas" ] || return 1
  gsettings set org.gnome.shell enabled-extensions "['ubuntu-appindicators@ubuntu.com', '$uuid']"
  for k in cpu memory net; do
    gsettings --schemadir "$schemas" set org.gnome.shell.extensions.system-monitor "$k-refresh-time" 2000
  done
}

# Plasma as its host test starts it: kwin, the activity manager, kded5 (the
# StatusNotifier watcher) and plasmashell with its default bottom panel.
# PLASMA_STILL=1 turns Plasma's animations off (the tray's cross-fade
# among them), to tell its share of the cost.
plasma_start() {
  export XDG_CURRENT_DESKTOP=KDE KDE_FULL_SESSION=true KDE_SESSION_VERSION=5 QT_QPA_PLATFORM=xcb KWIN_COMPOSE=N
  DESK_PANEL=none desk_start || return 1
  if [ "${PLASMA_STILL:-0}" = 1 ]; then
    printf '[KDE]\nAnimationDurationFactor=0\n' >"$XDG_CONFIG_HOME/kdeglobals"
  fi
  kbuildsycoca5 --noincremental >"$DESK_DIR/sycoca.log" 2>&1
  kwin_x11 >"$DESK_DIR/kwin.log" 2>&1 &
  desk_track $!
  /usr/lib/x86_64-linux-gnu/libexec/kactivitymanagerd >"$DESK_DIR/kamd.log" 2>&1 &
  desk_track $!
  wait_for 30 bus_has_name org.kde.ActivityManager || return 1
  kded5 >"$DESK_DIR/kded.log" 2>&1 &
  desk_track $!
  plasmashell >"$DESK_DIR/plasma.log" 2>&1 &
  desk_track $!
  wait_for 120 sni host-ready || return 1
  wait_for 30 bus_has_name org.kde.plasmashell
}

# Plasma's System Monitor Sensor applets for CPU, memory and network in the
# panel, each updating at most every 2 s; ksystemstats serves their readings.
sensors_add() {
  local script='var p = panels()[0];
["org.kde.plasma.systemmonitor.cpu", "org.kde.plasma.systemmonitor.memory", "org.kde.plasma.systemmonitor.net"].forEach(function (n) {
  var w = p.addWidget(n);
  w.currentConfigGroup = ["Appearance"];
  w.writeConfig("updateRateLimit", 2000);
});'
  wait_for 60 gdbus call --session -d org.kde.plasmashell -o /PlasmaShell -m org.kde.PlasmaShell.evaluateScript "$script"
}

# GNOME Shell starts in the overview and may open it again while it finishes
# starting: closed until it stays closed, so no desktop animates it.
gnome_leave_overview() {
  overview_closed() {
    gdbus call --session -d org.gnome.Shell -o /org/gnome/Shell \
      -m org.freedesktop.DBus.Properties.Set org.gnome.Shell OverviewActive '<false>' >/dev/null 2>&1
    desk_pause 1
    gdbus call --session -d org.gnome.Shell -o /org/gnome/Shell \
      -m org.freedesktop.DBus.Properties.Get org.gnome.Shell OverviewActive 2>/dev/null | grep -q false
  }
  wait_for 30 overview_closed
}

# /sys shows the network devices of the namespace that mounted it, the
# machine's: the desktop's own (tre-idle) over its net folders, from a sysfs
# mounted here, inside the desktop's network and mount namespaces. Readers
# that list /proc/net/dev and then look in /sys/class/net find the same.
net_sysfs() {
  local fresh=$DESK_DIR/sysfs
  mkdir -p "$fresh" && mount -t sysfs sysfs "$fresh" &&
    mount --bind "$fresh/class/net" /sys/class/net &&
    mount --bind "$fresh/devices/virtual/net" /sys/devices/virtual/net
}
