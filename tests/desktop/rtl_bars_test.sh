#!/usr/bin/env bash
# In right-to-left languages the CPU page's bars fill from the right: with
# every CPU busy, the right end of each bar track is coloured and the left
# end of a bar that is not full is the grey track.
here=$(dirname "$0")
source "$here/lib.sh"
source "$here/popup_lib.sh"
desk_start || finish
ar() { awk -F'\t' -v k="$1" '$1 == k { print $2 }' "$here/../../src/config/i18n/$2.tsv"; }

# Half the CPUs busy: some bars near full, some near empty.
busy=()
for _ in $(seq $(( ($(nproc) + 1) / 2 ))); do
  sh -c 'while :; do :; done' &
  busy+=($!)
  desk_track $!
done

for lang in ar he; do
  write_settings "[general]" "language=$lang"
  tre_start
  item=$(tre_item 30) || { fail "$lang: item not registered"; continue; }
  popup_open "$item" CPU || continue
  sleep 5  # two readings of the load
  shot "$DESK_DIR/cpu_$lang.png" "${POP_W}x${POP_H}+${POP_X}+${POP_Y}"
  [ -n "${SHOT_DIR:-}" ] && cp "$DESK_DIR/cpu_$lang.png" "$SHOT_DIR/"
  # Saturated pixels (the fills) against grey ones, left and right halves
  # of the bar area.
  colour() { convert "$DESK_DIR/cpu_$lang.png" -crop "$1" +repage -colorspace HSL -channel G -separate \
    -threshold 40% -format "%[fx:round(mean*10000)]" info: 2>/dev/null; }
  left=$(colour "$((POP_W / 3))x$((POP_H / 2))+8+60")
  right=$(colour "$((POP_W / 3))x$((POP_H / 2))+$((POP_W * 2 / 3 - 8))+60")
  check '[ "${right:-0}" -gt "${left:-0}" ]' "$lang: the bars' colour sits at the right (left $left, right $right)"
  xdotool key Escape
  menu_click "$item" "$(ar quit "$lang")" 2>/dev/null
  tre_wait_exit "$TRE_PID" 10
done
for p in "${busy[@]}"; do kill "$p" 2>/dev/null; done
finish
