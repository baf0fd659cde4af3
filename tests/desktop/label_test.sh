#!/usr/bin/env bash
# The panel image in a real StatusNotifier host: alternating icon names, the
# image directory as theme path, an image as high as the panel, the text
# label when every reading is off, and no image left after quit.
source "$(dirname "$0")/lib.sh"
desk_start --wm || finish

# The panel's height as the work area reports it (26 when there is none).
read -r _ wy _ <<<"$(xprop -root _NET_WORKAREA | sed 's/.*= //; s/,//g')"
panel_h=${wy:-0}
{ [ "$panel_h" -ge 1 ] && [ "$panel_h" -le 79 ]; } || panel_h=26
log "panel height from the work area: $panel_h"

# The icon name without the directory and ".png" that hosts loading files
# by path (xfce4-panel among them) are given.
shows_icon() { local f; f=$(icon_file "$1") && [ "$(basename "$f" .png)" = "$2" ]; }
wait_icon() { wait_for "$2" shows_icon "$1" "$3"; }

# The wide image, not the tiles this host would get by default. The network
# value shares the prefixes' blue by default; another colour keeps the
# segments apart when they are counted below.
write_settings '[general]' panelStyle=image '[colors]' 'networkSpeed=#00FF00'
tre_start
item=$(tre_item 30) || { fail "item not registered"; finish; }
# A new name comes only with a changed image: allow a few quiet ticks.
check 'wait_icon "$item" 5 Trevanto_b' "first image is shown as Trevanto_b"
check 'wait_icon "$item" 15 Trevanto_a' "the next changed image is shown as Trevanto_a"
check '! cmp -s "$XDG_RUNTIME_DIR/Trevanto_a.png" "$XDG_RUNTIME_DIR/Trevanto_b.png"' "a new name brings a different image"
check 'wait_icon "$item" 15 Trevanto_b' "the names keep alternating"
check 'sni props "$item" | grep -qx "IconThemePath=$XDG_RUNTIME_DIR"' "theme path is the image directory"
png=$XDG_RUNTIME_DIR/Trevanto_b.png
check '[ -f "$png" ] && [ ! -L "$png" ]' "image file written as a regular file"
h=$(identify -format '%h' "$png" 2>/dev/null)
w=$(identify -format '%w' "$png" 2>/dev/null)
check '[ "$h" = "$panel_h" ]' "image is as high as the panel ($h vs $panel_h)"
# Every reading there is: CPU, GPU (when the machine has a card), network,
# memory and swap with their prefixes, the CPU bars, and the temperature
# where there is a sensor.
gpu=0
for v in /sys/class/drm/card*/device/vendor; do
  case $(cat "$v" 2>/dev/null) in 0x1002 | 0x8086) gpu=1 ;; esac
done
command -v nvidia-smi >/dev/null && nvidia-smi -L >/dev/null 2>&1 && gpu=1
# A temperature shows where any hwmon input or a CPU thermal zone exists.
temp=0
for f in /sys/class/hwmon/hwmon*/temp*_input; do [ -r "$f" ] && temp=1; done
for z in /sys/class/thermal/thermal_zone*; do
  case $(cat "$z/type" 2>/dev/null) in *x86* | *cpu* | *CPU* | acpitz) [ -r "$z/temp" ] && temp=1 ;; esac
done
read -r groups bars orange <<<"$("$PY" "$DESK_HERE/label_segments.py" "$png")"
log "label segments: $groups prefixed, bars $bars, temperature $orange (machine has a card: $gpu, a sensor: $temp)"
check '[ "$groups" = $((4 + gpu)) ] && [ "$bars" = 1 ] && [ "$orange" = "$temp" ]' \
  "image holds every reading the machine has: $((groups + bars + orange)) of 7 segments (prefixed $groups, bars $bars, temperature $orange)"
cp "$png" "${LABEL_SHOT:-/dev/null}" 2>/dev/null || true
check 'sni props "$item" | grep -qx "XAyatanaLabel="' "no text label beside the image"

quit_id=$(sni menu "$item" | awk -F'\t' 'END{print $1}')
sni click "$item" "$quit_id"
tre_wait_exit "$TRE_PID" 10
check '[ "$EXIT_STATUS" = 0 ]' "quit ends the program"
check '[ -z "$(ls "$XDG_RUNTIME_DIR" | grep Trevanto_)" ]' "no label file remains after quit"

# Every reading switched off: the product name as text label.
off=()
for k in cpuPercent cpuBars temperature gpuPercent networkSpeed memoryFree swapUsed; do off+=("$k=false"); done
write_settings '[general]' panelStyle=image '[items]' "${off[@]}"
tre_start
item=$(tre_item 30) || { fail "item not registered"; finish; }
check 'wait_for 5 "sni props $item | grep -qx XAyatanaLabel=Trevanto"' "label reads Trevanto with every reading off"
tre_stop "$TRE_PID"
tre_wait_exit "$TRE_PID" 5

# The first label the host is sent carries measured readings, never the
# zeros from before the first refresh: the memory in use is never "0M".
labels=$DESK_DIR/labels
dbus-monitor "type='signal',member='XAyatanaNewLabel'" >"$labels" 2>/dev/null &
monitor=$!
sleep 1  # the monitor is listening
write_settings '[general]' panelStyle=text '[items]' "${off[@]}" cpuPercent=true memoryFree=true
tre_start
item=$(tre_item 30) || fail "item not registered in text style"
mem_labels() { grep -o 'string "CPU .*MEM [^"]*"' "$labels" | sed 's/.*MEM *//; s/"$//'; }
check 'wait_for 15 "[ \$(mem_labels | wc -l) -ge 1 ]"' "text labels sent to the host"
sleep 3  # a refresh or two later
first=$(mem_labels | head -n1)
now=$(sni prop "$item" XAyatanaLabel | sed 's/.*MEM *//')
check '[ -n "$first" ] && [ "${first//$'"'\u2007'"'/}" != 0M ] && [ -n "$now" ]' "first label's memory is measured ('$first', now '$now')"
kill "$monitor" 2>/dev/null
tre_stop "$TRE_PID"
tre_wait_exit "$TRE_PID" 5

# 3000 duplicate reading keys in tiles style: one tile per reading kind, and
# no more image files than tiles shown (each keeps at most its previous one).
dups=()
for i in $(seq 3000); do dups+=("cpuPercent=true"); done
write_settings '[general]' panelStyle=tiles '[items]' "${off[@]}" memoryFree=true "${dups[@]}"
rm -f "$XDG_RUNTIME_DIR"/Trevanto_*
tre_start
tre_item 30 >/dev/null || fail "item not registered with duplicate readings"
tiles_shown() { sni ours tre-vanto | wc -l; }
check 'wait_for 15 "[ \$(tiles_shown) = 2 ]"' "duplicate readings: one tile per kind ($(tiles_shown) items)"
sleep 5  # a few ticks more
check '[ "$(tiles_shown)" = 2 ]' "duplicate readings: still two tiles"
files=$(ls "$XDG_RUNTIME_DIR" | grep -c '^Trevanto_')
check '[ "$files" -le 4 ]' "duplicate readings: $files image files for two tiles"
tre_stop "$TRE_PID"
tre_wait_exit "$TRE_PID" 5
finish
