#!/usr/bin/env bash
# Without a desktop portal "auto" falls back to the toolkit's settings: a
# theme name holding "dark" (any letter case) gives dark, any other light.
here=$(dirname "$0")
source "$here/lib.sh"
source "$here/popup_lib.sh"
desk_start || finish
TRACE=$DESK_DIR/trace

for theme in Adwaita Adwaita-DARK; do
  mkdir -p "$XDG_CONFIG_HOME/gtk-3.0"
  printf '[Settings]\ngtk-theme-name=%s\n' "$theme" >"$XDG_CONFIG_HOME/gtk-3.0/settings.ini"
  want=light
  case $theme in *[Dd][Aa][Rr][Kk]*) want=dark ;; esac
  : >"$TRACE"
  tre_start TREVANTO_THEME_TRACE="$TRACE"
  item=$(tre_item 10) || { fail "item not registered"; finish; }
  check '[ "$(cat "$TRACE")" = "$want" ]' "no portal, toolkit theme $theme: $want (got $(cat "$TRACE" | tr '\n' ' '))"
  menu_click "$item" Quit 2>/dev/null
  tre_wait_exit "$TRE_PID" 10
done
finish
