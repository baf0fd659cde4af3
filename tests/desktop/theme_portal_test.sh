#!/usr/bin/env bash
# Light and dark through the real desktop portal: "auto" follows the colour
# scheme set in GSettings, live and with recoloured icons; a burst of signals
# restyles once; "light" ignores the desktop; a portal that never answers
# costs the start one time-out and never blocks the main loop afterwards.
here=$(dirname "$0")
source "$here/lib.sh"
source "$here/popup_lib.sh"
desk_start --portal || finish

scheme() { gsettings set org.gnome.desktop.interface color-scheme "$1"; }
TRACE=$DESK_DIR/trace
applied() { wc -l <"$TRACE" 2>/dev/null || echo 0; }
last_applied() { tail -n1 "$TRACE" 2>/dev/null; }

# Every portal "Read" the program makes, and every colour-scheme signal.
dbus-monitor --session "type='method_call',interface='org.freedesktop.portal.Settings',member='Read'" \
  "type='signal',interface='org.freedesktop.portal.Settings',member='SettingChanged'" >"$DESK_DIR/monitor.log" 2>&1 &
desk_track $!
reads() { grep -c 'member=Read' "$DESK_DIR/monitor.log"; }
signals() { grep -c 'member=SettingChanged' "$DESK_DIR/monitor.log"; }

# Background and the gear glyph of the open popup: dark means a dark
# background with a bright (recoloured) glyph, light the other way round.
popup_mode() {
  shot "$DESK_DIR/now.png"
  local bg gear_max gear_min
  bg=$(gray "$DESK_DIR/now.png" 60 $((POP_H - 20)) 40 8 MAX)
  gear_max=$(gray "$DESK_DIR/now.png" $((POP_W - 36)) $((POP_H - 28)) 24 24 MAX)
  gear_min=$(gray "$DESK_DIR/now.png" $((POP_W - 36)) $((POP_H - 28)) 24 24 MIN)
  if [ "$bg" -lt 80 ] && [ "$gear_max" -gt 180 ]; then echo dark
  elif [ "$bg" -gt 180 ] && [ "$gear_min" -lt 100 ]; then echo light
  else echo "unclear bg=$bg gear=$gear_min..$gear_max"; fi
}

# 1. auto + prefer-dark starts dark, with one portal read at start-up.
scheme prefer-dark
sleep 0.3
reads0=$(reads)
tre_start TREVANTO_THEME_TRACE="$TRACE"
item=$(tre_item 10) || { fail "item not registered"; finish; }
check '[ "$(last_applied)" = dark ]' "auto with prefer-dark applies the dark palette"
check '[ $(( $(reads) - reads0 )) = 1 ]' "start-up reads the portal once (read $(( $(reads) - reads0 )) times)"
popup_open "$item" Settings || finish
check '[ "$(popup_mode)" = dark ]' "the popup is drawn dark with light glyphs ($(popup_mode))"

# 2. A live switch restyles the open popup and recolours its icons.
n=$(applied)
scheme prefer-light
wait_for 5 sh -c "[ \"\$(tail -n1 '$TRACE')\" = light ]"
check '[ "$(last_applied)" = light ]' "prefer-light switches the running program to light"
check '[ "$(popup_mode)" = light ]' "the open popup restyled to light without a restart ($(popup_mode))"
check '[ $(( $(applied) - n )) = 1 ]' "one switch, one restyle"

# 3. A burst of ten signals restyles once.
n=$(applied)
s0=$(signals)
for i in 1 2 3 4 5 6 7 8 9 10; do
  if [ $((i % 2)) = 1 ]; then scheme prefer-dark; else scheme default; fi
done
scheme prefer-dark
wait_for 5 sh -c "[ \$(grep -c member=SettingChanged '$DESK_DIR/monitor.log') -ge $((s0 + 10)) ]"
sleep 1.5
log "signals in the burst: $(( $(signals) - s0 )); restyles: $(( $(applied) - n ))"
check '[ $(( $(signals) - s0 )) -ge 10 ]' "the portal sent at least ten signals"
check '[ $(( $(applied) - n )) = 1 ] && [ "$(last_applied)" = dark ]' "the burst restyled once, to dark"

# 4. A portal that stops answering right after its signal: the read after
# the burst times out while the main loop goes on answering.
portal_pid=$(gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus \
  -m org.freedesktop.DBus.GetConnectionUnixProcessID org.freedesktop.portal.Desktop | sed 's/[^0-9]*uint32 \([0-9]*\).*/\1/')
r0=$(reads)
s0=$(signals)
scheme prefer-light
wait_for 5 sh -c "[ \$(grep -c member=SettingChanged '$DESK_DIR/monitor.log') -gt $s0 ]"
log "portal pid: $portal_pid ($(cat /proc/$portal_pid/comm 2>&1))"
[ -n "$portal_pid" ] && kill -STOP "$portal_pid"
beat=$(sni heartbeat "$item" 2)
log "longest menu answer while the portal hangs: ${beat} ms"
check '[ $(reads) -gt $r0 ]' "the program asked the hung portal"
check '[ "$beat" -lt 400 ]' "the main loop kept answering while the portal hung (${beat} ms)"
check 'kill -0 $TRE_PID' "the program survives the hung portal"

# 5. A start with the portal still stopped: one read, one time-out.
menu_click "$item" Quit
tre_wait_exit "$TRE_PID" 10
reads0=$(reads)
t0=$(date +%s%N)
tre_start TREVANTO_THEME_TRACE="$TRACE"
item=$(tre_item 10) || { fail "item not registered with a hung portal"; }
log "start to registered item with a hung portal: $(( ($(date +%s%N) - t0) / 1000000 )) ms"
check '[ $(( $(reads) - reads0 )) = 1 ]' "a hung portal is read once at start-up, so it costs at most one 500 ms time-out"
[ -n "$portal_pid" ] && kill -CONT "$portal_pid"
menu_click "$item" Quit
tre_wait_exit "$TRE_PID" 10

# 6. "light" ignores the desktop.
scheme default
write_settings '[general]' theme=light
: >"$TRACE"
reads0=$(reads)
tre_start TREVANTO_THEME_TRACE="$TRACE"
item=$(tre_item 10) || { fail "item not registered"; finish; }
s0=$(signals)
scheme prefer-dark
wait_for 5 sh -c "[ \$(grep -c member=SettingChanged '$DESK_DIR/monitor.log') -gt $s0 ]"
sleep 1
check '[ "$(cat "$TRACE")" = light ]' "with light chosen the switch to dark is ignored"
check '[ $(( $(reads) - reads0 )) = 0 ]' "with light chosen the portal is never asked"
finish
