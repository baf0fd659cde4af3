#!/usr/bin/env bash
# Installs the Debian packages that Trevanto needs and that are missing.
#   install-deps.sh run    what building and running the program needs
#   install-deps.sh test   that, plus what the tests and benchmarks need
set -euo pipefail

mode=${1:-run}
hosts=()

# Build and run: the toolkit, the D-Bus menu library, zlib, and the outside
# tools the program starts (lspci names graphics cards; zenity, python3 and
# xdg-open serve the crash dialog).
packages=(
  build-essential cmake pkg-config
  libgtk-3-dev libdbusmenu-gtk3-dev zlib1g-dev
  fonts-dejavu-core pciutils zenity python3 xdg-utils
)
if [ "$mode" = test ]; then
  packages+=(
    googletest libgtest-dev libgmock-dev libbenchmark-dev
    xvfb xauth x11-utils xdotool imagemagick
    dbus-daemon dbus-bin libglib2.0-bin python3-gi gir1.2-gtk-3.0
    xfce4-panel xfwm4 xdg-desktop-portal xdg-desktop-portal-gtk
    dconf-cli dconf-service dconf-gsettings-backend gsettings-desktop-schemas
    locales-all procps psmisc gir1.2-gdkpixbuf-2.0 util-linux
    fonts-lohit-beng-bengali fonts-lohit-deva fonts-tlwg-loma fonts-nanum
    fonts-sil-scheherazade
    at-spi2-core gir1.2-atspi-2.0
    clang-14 libclang-rt-14-dev clang-tidy-14 clang-format-14
    desktop-file-utils appstream lintian dpkg-dev mmdebstrap inotify-tools
  )
  # The panel hosts of the desktop tests (GNOME Shell with the AppIndicator
  # extension, KDE Plasma, sway with Waybar, gtk-sni-tray, the XEmbed tray
  # trayer) come without
  # their recommendations, which would pull in whole desktops. The idle
  # benchmark compares the program with each host's own monitors:
  # xfce4-panel's plugins, GNOME's system-monitor extension, Plasma's sensor
  # applets (ksystemstats serves their readings).
  hosts=(
    gnome-shell gnome-shell-extension-appindicator
    plasma-desktop plasma-workspace kwin-x11 kactivitymanagerd
    sway waybar haskell-gtk-sni-tray-utils trayer
    xfce4-cpugraph-plugin xfce4-systemload-plugin xfce4-netload-plugin
    gnome-shell-extension-system-monitor ksystemstats
    # Xorg with the dummy driver: two monitors for the popup placement test.
    xserver-xorg-core xserver-xorg-video-dummy
  )
  # LXQt's, MATE's and Cinnamon's panels (Cinnamon's StatusNotifier
  # watcher is XApp's), and GNOME's panel font, in which the text label
  # must fit a laptop's top bar.
  hosts+=(lxqt-panel mate-panel marco mate-settings-daemon-common cinnamon xapp-sn-watcher fonts-cantarell)
fi

missing() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || echo "$p"
  done
}
mapfile -t missing < <(missing "${packages[@]}")
mapfile -t missing_hosts < <(missing "${hosts[@]}")
[ ${#missing[@]} -eq 0 ] && [ ${#missing_hosts[@]} -eq 0 ] && exit 0

sudo=()
if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
echo "Installing: ${missing[*]} ${missing_hosts[*]}"
"${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 update -q
apt=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -q)
[ ${#missing[@]} -eq 0 ] || "${apt[@]}" "${missing[@]}"
[ ${#missing_hosts[@]} -eq 0 ] || "${apt[@]}" --no-install-recommends "${missing_hosts[@]}"
