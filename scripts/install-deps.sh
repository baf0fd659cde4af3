#!/usr/bin/env bash
# Installs the Debian packages that Trevanto needs and that are missing.
#   install-deps.sh run    what building and running the program needs
#   install-deps.sh test   that, plus what the tests and benchmarks need
set -euo pipefail

mode=${1:-run}

# Build and run: the toolkit, the indicator library, libpng, and the outside
# tools the program starts (lspci names graphics cards; zenity, python3 and
# xdg-open serve the crash dialog).
packages=(
  build-essential cmake pkg-config
  libgtk-3-dev libayatana-appindicator3-dev libpng-dev
  fonts-dejavu-core pciutils zenity python3 xdg-utils
)
if [ "$mode" = test ]; then
  packages+=(
    googletest libgtest-dev libgmock-dev libbenchmark-dev
    xvfb xauth x11-utils xdotool imagemagick
    dbus-daemon dbus-bin libglib2.0-bin python3-gi gir1.2-gtk-3.0
    xfce4-panel xfwm4 xdg-desktop-portal xdg-desktop-portal-gtk
    dconf-cli dconf-service dconf-gsettings-backend gsettings-desktop-schemas
    locales-all procps psmisc
    fonts-lohit-beng-bengali fonts-lohit-deva fonts-tlwg-loma fonts-nanum
    at-spi2-core gir1.2-atspi-2.0 util-linux
    clang-14 libclang-rt-14-dev
    desktop-file-utils appstream lintian dpkg-dev mmdebstrap inotify-tools
  )
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 update -q
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y -q "${missing[@]}"
