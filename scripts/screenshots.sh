#!/usr/bin/env bash
# Takes the screenshots under docs/screenshots: the settings, help and about
# pages in light and dark, and the settings page in Arabic, each cropped to
# the popup. Runs the program on the desktop test harness (Xvfb, a private
# bus, the panel and the portal), in a private /tmp of its own.
#   bash scripts/screenshots.sh [BUILD_DIR]
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
if [ -z "${TREVANTO_SHOTS_INNER:-}" ]; then
  export TREVANTO_SHOTS_INNER=1 TREVANTO_BINARY=${TREVANTO_BINARY:-$root/${1:-build}/Trevanto}
  exec bash "$root/tests/private_tmp.sh" --net bash "$0"
fi

source "$root/tests/desktop/lib.sh"
source "$root/tests/desktop/popup_lib.sh"
out=$root/docs/screenshots
mkdir -p "$out"
desk_start --portal || finish

# NAME SCHEME LANGUAGE ENTRY: one run of the program, one popup page.
take() {
  local name=$1 scheme=$2 lang=$3 entry=$4
  gsettings set org.gnome.desktop.interface color-scheme "$scheme"
  write_settings '[general]' ${lang:+"language=$lang"}
  tre_start
  local item
  item=$(tre_item 10) || { fail "item not registered"; return; }
  sleep 1
  popup_open "$item" "$entry" || return
  sleep 0.5
  shot "$out/$name.png" "${POP_W}x${POP_H}+${POP_X}+${POP_Y}"
  log "wrote $out/$name.png"
  xdotool key Escape
  menu_click "$item" "$(sni menu "$item" | awk -F'\t' 'END{print $3}')"
  tre_wait_exit "$TRE_PID" 10
}

take settings-light prefer-light "" Settings
take settings-dark prefer-dark "" Settings
take help-light prefer-light "" Help
take help-dark prefer-dark "" Help
take about-light prefer-light "" About
take about-dark prefer-dark "" About
ar_settings=$(awk -F'\t' '$1 == "tab.settings" { print $2 }' "$root/src/config/i18n/ar.tsv")
take settings-ar prefer-light ar "$ar_settings"
finish
