#!/usr/bin/env bash
# The Memory and the Network and Disks pages in the real panel host: each
# menu entry opens its page with its title, and the page draws its graphs in
# the reading's colour: in a light and a dark theme, and mirrored in Arabic.
# The CPU page's graph and sparklines are drawn in the CPU's colour.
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

# One program run: theme, language (empty: English), then per page its
# menu entry, its screenshot name and the colour its graphs are drawn in.
session() {
  local theme=$1 lang=$2
  shift 2
  write_settings "[general]" "theme=$theme"
  if [ -n "$lang" ]; then tre_start LANG="$lang"; else tre_start; fi
  local item
  item=$(tre_item 15) || { fail "item not registered ($theme $lang)"; return; }
  # A few ticks of history, so the graphs have a line to draw.
  desk_pause 5
  while [ $# -ge 3 ]; do
    local entry=$1 name=$2 colour=$3
    shift 3
    popup_open "$item" "$entry" || continue
    check "wait_for 5 xdotool search --onlyvisible --name '^$entry\$'" "\"$entry\" opens its page ($theme ${lang:-en})"
    desk_pause 2.5
    local f=$DESK_DIR/$name.png
    shot "$f"
    check "has_colour '$f' '$colour'" "the $name page draws in $colour"
    [ -n "$SHOT_DIR" ] && cp "$f" "$SHOT_DIR/"
    xdotool key Escape
    wait_for 5 '! popup_geometry' || fail "the popup did not close"
  done
  tre_stop "$TRE_PID"
  tre_wait_exit
}

session light "" "Memory" memory-light "#40E0E0" "Network and Disks" netdisk-light "#4090FF" CPU cpu-light "#FF6EB4"
session dark "" "Memory" memory-dark "#40E0E0" "Network and Disks" netdisk-dark "#4090FF"
session light ar_EG.UTF-8 "$(ar settings.memory)" memory-ar "#40E0E0" "$(ar tab.netdisk)" netdisk-ar "#4090FF"
finish
