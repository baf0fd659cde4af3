#!/usr/bin/env bash
# Without a desktop portal "auto" falls back to the toolkit's settings: a
# theme name holding "dark" (any letter case) or the toolkit's prefer-dark
# flag gives dark, anything else light. Leaving "dark" or "light" for "auto"
# on the settings page goes by the flag as the desktop set it, not as the
# program itself set it for the mode it left.
here=$(dirname "$0")
source "$here/lib.sh"
source "$here/popup_lib.sh"
desk_start || finish
TRACE=$DESK_DIR/trace

toolkit_settings() {
  mkdir -p "$XDG_CONFIG_HOME/gtk-3.0"
  printf '[Settings]\ngtk-theme-name=%s\ngtk-application-prefer-dark-theme=%s\n' "$1" "$2" \
    >"$XDG_CONFIG_HOME/gtk-3.0/settings.ini"
}
trace() { tr '\n' ' ' <"$TRACE" | sed 's/ $//'; }
quit() {
  menu_click "$item" Quit 2>/dev/null
  tre_wait_exit "$TRE_PID" 10
}

#        toolkit theme  prefer-dark  expected
for c in "Adwaita       0            light" \
         "Adwaita-DARK  0            dark" \
         "Adwaita       1            dark"; do
  read -r theme prefer want <<<"$c"
  toolkit_settings "$theme" "$prefer"
  write_settings
  : >"$TRACE"
  tre_start TREVANTO_THEME_TRACE="$TRACE"
  item=$(tre_item 10) || { fail "item not registered"; finish; }
  check '[ "$(trace)" = "$want" ]' "no portal, toolkit theme $theme, prefer-dark $prefer: $want (got $(trace))"
  quit
done

# The settings page's widgets are found through the accessibility bus.
unset NO_AT_BRIDGE
/usr/libexec/at-spi-bus-launcher --launch-immediately >"$DESK_DIR/atspi.log" 2>&1 &
desk_track $!
wait_for 10 bus_has_name org.a11y.Bus || { fail "accessibility bus did not start"; finish; }
# Clicks the centre of the first showing widget of a role with a text.
AT=
find_on_screen() { AT=$("$PY" "$DESK_HERE/atspi.py" find "$1" "$2" | head -n1) && [ -n "$AT" ]; }
click_on() {
  wait_for 5 find_on_screen "$1" "$2" || { fail "no $1 \"$2\" on screen"; return 1; }
  xdotool mousemove $AT click 1
}

# On the settings page, scrolled to its end, the theme combo shows the mode
# chosen; its list holds Automatic, Light and Dark.
#        prefer-dark  chosen  then auto gives
for c in "0            dark    light" \
         "1            light   dark"; do
  read -r prefer chosen want <<<"$c"
  toolkit_settings Adwaita "$prefer"
  write_settings '[general]' "theme=$chosen"
  : >"$TRACE"
  tre_start TREVANTO_THEME_TRACE="$TRACE"
  item=$(tre_item 10) || { fail "item not registered"; finish; }
  popup_open "$item" Settings || finish
  for _ in 1 2 3 4 5 6 7 8; do pop_click 200 200 5; done
  sleep 0.3
  label=Dark
  [ "$chosen" = light ] && label=Light
  click_on "combo box" "$label" && click_on "menu item" Automatic || { quit; continue; }
  wait_for 5 "grep -qx theme=auto '$(settings_file)'" || fail "prefer-dark $prefer: the theme combo did not pick Automatic"
  wait_for 3 '[ "$(trace)" = "$chosen $want" ]'
  [ -n "${SHOT_DIR:-}" ] && { mkdir -p "$SHOT_DIR"; shot "$SHOT_DIR/theme-auto-from-$chosen.png" "${POP_W}x${POP_H}+${POP_X}+${POP_Y}"; }
  check '[ "$(trace)" = "$chosen $want" ]' \
    "prefer-dark $prefer: from $chosen to auto gives $want (modes applied: $(trace))"
  quit
done
finish
