#!/usr/bin/env bash
# The Memory and the Network and Disks pages in the real panel host: each
# menu entry opens its page with its title, and the page draws its graphs in
# the reading's colour: in a light and a dark theme, and mirrored in Arabic.
# The CPU page's graph and sparklines are drawn in the CPU's colour. The
# pages are opened as a person does: a right click on the panel icon, then one on
# the entry in the menu the host draws.
#
# SHOT_DIR=DIR keeps a screenshot of each page there.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/popup_lib.sh"
desk_start --wm || finish

SHOT_DIR=${SHOT_DIR:-}
ar() { awk -F'\t' -v k="$1" '$1 == k { print $2 }' "$DESK_HERE/../../src/config/i18n/ar.tsv"; }

# The share of the popup's pixels within 12% of a colour.
colour_share() {
  convert "$1" -crop "${POP_W}x${POP_H}+${POP_X}+${POP_Y}" +repage -fuzz 12% -fill white -opaque "$2" \
    -fill black +opaque white -format '%[fx:mean]' info: 2>/dev/null
}
has_colour() { awk -v s="$(colour_share "$1" "$2")" 'BEGIN { exit !(s > 0.002) }'; }

# The tray icon: the only drawing on the panel right of its separator.
ICON_X= ICON_Y=
find_icon() {
  shot "$DESK_DIR/panel.png" 1272x28+8+0
  local IX IY IW IH
  read -r IX IY IW IH <<<"$(convert "$DESK_DIR/panel.png" -fuzz 5% -trim -format '%X %Y %w %h' info: | tr -d +)"
  ICON_X=$((8 + IX + IW / 2)) ICON_Y=$((IY + IH / 2))
}

# Right-clicks the icon (a primary click opens the popup itself), then the
# menu's entry number $1 (0 the first; entries are 25 px apart below a
# 16 px margin), and waits for the popup.
open_by_click() {
  local index=$1 before menu= w X Y WIDTH HEIGHT SCREEN WINDOW
  before=$(xdotool search --onlyvisible --name '' 2>/dev/null | sort)
  xdotool mousemove "$ICON_X" "$ICON_Y" click 3
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    desk_pause 0.3
    for w in $(comm -13 <(echo "$before") <(xdotool search --onlyvisible --name '' 2>/dev/null | sort)); do
      eval "$(xdotool getwindowgeometry --shell "$w")"
      [ "$HEIGHT" -gt 100 ] && [ "$X" -ge 0 ] && { menu=$w; break 2; }
    done
  done
  [ -n "$menu" ] || { fail "the host's menu did not open"; return 1; }
  xdotool mousemove $((X + 30)) $((Y + 16 + index * 25)) click 1
  wait_for 5 popup_geometry || { fail "popup did not open"; return 1; }
  desk_pause 0.5
  read -r POP_X POP_Y POP_W POP_H < <(popup_geometry)
}

# One program run: theme, language (empty: English), then per page its
# title, its place in the menu, its screenshot name and the colour its
# graphs are drawn in.
session() {
  local theme=$1 lang=$2
  shift 2
  write_settings "[general]" "theme=$theme"
  if [ -n "$lang" ]; then tre_start LANG="$lang"; else tre_start; fi
  local item
  item=$(tre_item 15) || { fail "item not registered ($theme $lang)"; return; }
  # A few ticks of history, so the graphs have a line to draw.
  desk_pause 5
  find_icon
  while [ $# -ge 4 ]; do
    local entry=$1 index=$2 name=$3 colour=$4
    shift 4
    open_by_click "$index" || continue
    check "wait_for 5 xdotool search --onlyvisible --name '^$entry\$'" "\"$entry\" opens its page ($theme ${lang:-en})"
    desk_pause 2.5
    local f=$DESK_DIR/$name.png
    shot "$f"
    check "has_colour '$f' '$colour'" "the $name page draws in $colour"
    [ -n "$SHOT_DIR" ] && convert "$f" -crop "${POP_W}x${POP_H}+${POP_X}+${POP_Y}" +repage "$SHOT_DIR/$name.png"
    xdotool key Escape
    wait_for 5 '! popup_geometry' || fail "the popup did not close"
  done
  tre_stop "$TRE_PID"
  tre_wait_exit
}

session light "" "Memory" 2 memory-light "#40E0E0" "Network and Disks" 3 netdisk-light "#4090FF" CPU 0 cpu-light "#FF6EB4"
session dark "" "Memory" 2 memory-dark "#40E0E0" "Network and Disks" 3 netdisk-dark "#4090FF"
session light ar_EG.UTF-8 "$(ar settings.memory)" 2 memory-ar "#40E0E0" "$(ar tab.netdisk)" 3 netdisk-ar "#4090FF"
finish
