# The checks every panel host gets, on top of lib.sh. A host test script
# defines how its host starts and restarts, then calls host_suite:
#
#   host_up / host_restart     start the host / kill and start it again
#   HOST_REGION="X Y W H"      where the host shows its items on the screen
#   HOST_CLICK=1|3             the mouse button that opens an item's menu
#   HOST_ACTIVATE=1            the host sends Activate on a primary click
#   HOST_SETTLE=SECONDS        how long the host takes to show a new icon
#   HOST_SHOTS=N               screenshots per look, for hosts that cross-fade
#   HOST_TEXT_ICON=0           the host draws the label but not the icon the
#                              item library names: the item is found where a
#                              screenshot without it differs
#   HOST_RESTART_ORDER=0       a restarted host shows the tiles in the order
#                              their items register again, which the item
#                              library does not keep: count them only
#   host_suite AUTO-STYLE SHOT-NAME
#
# host_suite starts the program with no settings file and checks that the
# automatic choice is AUTO-STYLE (image, text or tiles); finds the program's
# own pixels 1:1 in a screenshot, in settings order; opens the menu from the
# item with a real click; restarts the host and expects the items back in
# order within 5 s; then forces each style through the setting. Every item
# has a ToolTip with its reading and a Title that is more than a number; a
# primary click (HOST_ACTIVATE=1) opens the popup next to the item.

# Every host test runs in namespaces of its own (tests/private_tmp.sh) with a
# private /tmp (the instance lock, X sockets) and network and, for GNOME
# Shell, its own /run/dbus. HOST_USER=UID runs the session as that user
# (sway refuses root), from a copy of the tests and the program it can read.
if [ -z "${TREVANTO_PRIVATE_TMP:-}" ]; then
  exec bash "$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/private_tmp.sh" --net ${HOST_USER:+--as "$HOST_USER"} \
    bash "$(cd "$(dirname "$0")" && pwd)/$(basename "$0")"
fi
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
source "$(dirname "${BASH_SOURCE[0]}")/popup_lib.sh"

HOST_REGION=${HOST_REGION:-0 0 1280 40}
HOST_CLICK=${HOST_CLICK:-1}
SHOT_DIR=${TREVANTO_SHOT_DIR:-$DESK_DIR/shots}
mkdir -p "$SHOT_DIR"

# A settings file with the given [general] panelStyle ("" for none).
write_style() { write_settings ${1:+'[general]' "panelStyle=$1"}; }

# ITEM<TAB>ID<TAB>ICON-FILE<TAB>DESC lines of the program's active items.
our_items() { sni ours tre-vanto; }

# The label text of the first of the program's items that has one.
our_label() {
  local item label
  for item in $(our_items | cut -f1); do
    label=$(sni prop "$item" XAyatanaLabel)
    [ -n "$label" ] && { printf '%s\n' "$label"; return 0; }
  done
  return 1
}

# The style the program shows now, from the bus: text (a label beside the
# icon, on the icon's item or one of its own), tiles (several items), image
# (one item with a drawn image).
observed_style() {
  local n icon
  n=$(our_items | wc -l)
  [ "$n" = 0 ] && { echo none; return; }
  our_label >/dev/null && { echo text; return; }
  [ "$n" -gt 1 ] && { echo tiles; return; }
  icon=$(our_items | head -n1 | cut -f3)
  if [ -n "$icon" ] && [ "$(identify -format '%[fx:w>h*2]' "$icon" 2>/dev/null)" = 1 ]; then echo image
  else echo "other($icon)"; fi
}

wait_style() { wait_for "${2:-10}" "[ \"\$(observed_style)\" = '$1' ]"; }

# The image shown before: the pixmap an item showed before its latest, the
# other of the two alternating names of the wide image, or the tile
# numbered one lower.
other_name() {
  case $1 in
    *_now.png) echo "${1%_now.png}_before.png" ;;
    *_a.png) echo "${1%_a.png}_b.png" ;;
    *_b.png) echo "${1%_b.png}_a.png" ;;
    *_[0-9]*.png)
      local n=${1##*_}
      n=${n%.png}
      echo "${1%_*}_$((n - 1)).png" ;;
    *) echo "$1" ;;
  esac
}

# Finds every active item's image in a fresh screenshot; prints
# "X ITEM DESC" lines sorted by X. Retries while an icon changes under us.
locate_items() {
  local shot=$1 try item id f desc pos out ok snap=$DESK_DIR/snap k found
  local shots=${HOST_SHOTS:-1}
  for try in 1 2 3 4 5 6; do
    # Right after a tick, so that the host has shown the new icons well
    # before the next one.
    our_items >"$DESK_DIR/items0"
    wait_for 3 '! our_items | cmp -s - "$DESK_DIR/items0"'
    our_items >"$DESK_DIR/items"
    sleep "${HOST_SETTLE:-0.3}"
    # With each screenshot both names of each item: the host shows one of
    # the last two images, and a tick only ever rewrites the older of them.
    # Hosts that cross-fade get several screenshots, one of which falls
    # between fades.
    rm -rf "$snap"; mkdir -p "$snap"
    for ((k = 1; k <= shots; k++)); do
      shot "$snap/shot-$k.png"
      while IFS=$'\t' read -r item id f desc; do
        cp "$f" "$snap/$id-$k-1.png" 2>/dev/null
        cp "$(other_name "$f")" "$snap/$id-$k-2.png" 2>/dev/null
      done <"$DESK_DIR/items"
      [ $k -lt $shots ] && sleep 0.35
    done
    cp "$snap/shot-1.png" "$shot"
    out=
    ok=1
    while IFS=$'\t' read -r item id f desc; do
      found=0
      for ((k = 1; k <= shots && !found; k++)); do
        # shellcheck disable=SC2086
        pos=$("$PY" "$DESK_HERE/find_image.py" "$snap/shot-$k.png" "$snap/$id-$k-1.png" $HOST_REGION) && found=1 ||
          { pos=$("$PY" "$DESK_HERE/find_image.py" "$snap/shot-$k.png" "$snap/$id-$k-2.png" $HOST_REGION) && found=1; }
      done
      [ $found = 1 ] || { ok=0; log "not found 1:1: $id $f ($pos)"; cp "$f" "$shot" "$SHOT_DIR/" 2>/dev/null; break; }
      out+="${pos%% *} $item $desc ${pos#* }"$'\n'
    done <"$DESK_DIR/items"
    [ $ok = 1 ] && { printf '%s' "$out" | sort -n; return 0; }
  done
  return 1
}

# The readings' order as the label composes them, from the item descriptions
# found left to right ("CPU:", "bars", "temp", "GPU:", ...).
kinds_in_order() {
  awk '{d=$3; if (d ~ /^CPU_bars/) k="bars"; else if (d ~ /^(CPU|GPU|NET|MEM|SWP):/) k=substr(d,1,4); else k="temp"; printf "%s ", k}'
}

# True when the kinds on stdin come in the default settings order and hold
# every reading that exists on any machine (temperature needs a sensor, the
# GPU reading a card).
in_settings_order() {
  local got
  got=$(cat)
  local rest=" CPU: bars temp GPU: NET: MEM: SWP: " k
  for k in $got; do
    case $rest in *" $k "*) rest=" ${rest#*" $k "}" ;; *) return 1 ;; esac
  done
  for k in CPU: bars NET: MEM: SWP:; do case " $got " in *" $k "*) ;; *) return 1 ;; esac; done
}

# Waits until every reading has its tile (five at least: CPU, bars, network,
# memory, swap) and no more come for a moment.
TILES_LAST= TILES_SINCE=
tiles_settled() {
  local n
  n=$(our_items | wc -l)
  [ "$n" != "$TILES_LAST" ] && { TILES_LAST=$n; TILES_SINCE=$SECONDS; }
  [ "$n" -ge 5 ] && [ $((SECONDS - TILES_SINCE)) -ge 2 ]
}
wait_tiles() {
  TILES_LAST=-1 TILES_SINCE=$SECONDS
  wait_for 15 tiles_settled
}

# Finds the program icon 1:1 and expects text ink right of it: the label.
check_text_ink() {
  local item=$1 f pos x y w ink
  sleep 0.5
  shot "$DESK_DIR/shot-auto.png"
  cp "$DESK_DIR/shot-auto.png" "$SHOT_DIR/$SHOT_NAME.png"
  if [ "${HOST_TEXT_ICON:-1}" = 0 ]; then
    local rx ry rw rh
    read -r rx ry rw rh <<<"$HOST_REGION"
    # shellcheck disable=SC2086
    x=$("$PY" "$DESK_HERE/find_image.py" --first-change "$DESK_DIR/shot-empty.png" "$DESK_DIR/shot-auto.png" $HOST_REGION)
    check '[ "${x:--1}" -ge 0 ]' "the item is drawn in the panel from x=$x"
    [ "${x:--1}" -ge 0 ] || return
    ink=$("$PY" "$DESK_HERE/find_image.py" --ink "$DESK_DIR/shot-auto.png" "$x" "$ry" 400 "$rh")
    check '[ "${ink:-0}" -gt 150 ]' "the label's text is drawn there ($ink ink pixels)"
    # The middle of the label's first word, as a person would click it.
    echo "$((x + 12)) $item desc $((ry + rh / 2))" >"$DESK_DIR/located"
    check_menu_opens "$DESK_DIR/located" 0
    return
  fi
  f=$(icon_file "$item")
  local found=0
  # shellcheck disable=SC2086
  pos=$("$PY" "$DESK_HERE/find_image.py" "$DESK_DIR/shot-auto.png" "$f" $HOST_REGION) && found=1
  check '[ $found = 1 ]' "program icon found 1:1 at $pos"
  [ $found = 1 ] || return
  read -r x y _ <<<"$pos"
  w=$(identify -format %w "$f")
  ink=$("$PY" "$DESK_HERE/find_image.py" --ink "$DESK_DIR/shot-auto.png" $((x + w)) "$y" 400 "$w")
  check '[ "${ink:-0}" -gt 150 ]' "the label's text is drawn beside the icon ($ink ink pixels)"
  echo "$x $item desc $y" >"$DESK_DIR/located"
  check_menu_opens "$DESK_DIR/located"
}

# Clicks the middle of the first located item and expects a menu to appear:
# the screen changes outside the panel region. Escape closes it again.
check_menu_opens() {
  local x item y f w=0 h=0
  read -r x item _ y _ <"$1"
  if [ "${2:-1}" = 1 ]; then
    f=$(icon_file "$item")
    w=$(identify -format %w "$f"); h=$(identify -format %h "$f")
  fi
  xdotool mousemove $((x + w / 2)) $((y + h / 2)) click "$HOST_CLICK"
  sleep 1.2
  shot "$DESK_DIR/shot-menu.png"
  local changed
  changed=$(compare -metric AE "$DESK_DIR/shot-auto.png" "$DESK_DIR/shot-menu.png" null: 2>&1 | cut -d' ' -f1)
  cp "$DESK_DIR/shot-menu.png" "$SHOT_DIR/${SHOT_NAME}-menu.png" 2>/dev/null
  check '[ "${changed%.*}" -gt 2000 ]' "a real click on the item opens its menu ($changed pixels changed)"
  xdotool key Escape
  xdotool mousemove 640 400
  sleep 0.5
}

# The popup's geometry when it is open next to the point X Y: within
# reach of it horizontally and touching the panel strip it lies in.
popup_near() {
  local x=$1 y=$2 g px py pw ph
  g=$(popup_geometry) || return 1
  read -r px py pw ph <<<"$g"
  [ "$x" -ge $((px - 40)) ] && [ "$x" -le $((px + pw + 40)) ] && [ "$y" -ge $((py - 60)) ] && [ "$y" -le $((py + ph + 60)) ]
}

# Every active item tells its reading on hover: a ToolTip text with a digit
# (or the Trevanto placeholder) and a Title that is not a bare number.
check_tooltips() {
  local item id f desc tip title bad=
  while IFS=$'\t' read -r item id f desc; do
    tip=$(sni tooltip "$item" | sed -n 2p)
    title=$(sni prop "$item" Title)
    [[ $tip =~ [0-9] ]] || bad+=" $id:tip='$tip'"
    [[ -n $title && ! $title =~ ^[0-9\ ]*$ ]] || bad+=" $id:title='$title'"
  done < <(our_items)
  check '[ -z "$bad" ]' "every item has its reading as ToolTip and a Title (e.g. $(sni tooltip "$(our_items | head -n1 | cut -f1)" | tr '\n' '|'))${bad:+:$bad}"
}

# A real primary click on the first located item opens the popup next to
# it; Escape closes it.
check_click_opens_popup() {
  local x item y f w h cx cy
  read -r x item _ y _ <"$1"
  f=$(icon_file "$item")
  w=$(identify -format %w "$f"); h=$(identify -format %h "$f")
  cx=$((x + w / 2)) cy=$((y + h / 2))
  xdotool mousemove "$cx" "$cy" click 1
  wait_for 5 "popup_near $cx $cy"
  check "popup_near $cx $cy" "a primary click on the item at $cx,$cy opens the popup next to it ($(popup_geometry))"
  shot "$SHOT_DIR/${SHOT_NAME}-popup.png"
  xdotool key Escape
  wait_for 3 '! popup_geometry' || fail "Escape did not close the popup"
  xdotool mousemove 640 400
  sleep 0.3
}

host_suite() {
  local auto=$1
  SHOT_NAME=$2

  write_style ""
  [ "${HOST_TEXT_ICON:-1}" = 0 ] && shot "$DESK_DIR/shot-empty.png"
  tre_start
  tre_item 15 >/dev/null || { fail "item not registered"; finish; }
  check 'wait_style "$auto" 15' "auto chose $auto ($(observed_style))"
  [ "$auto" = tiles ] && wait_tiles
  sleep 1

  case $auto in
    tiles | image)
      if locate_items "$DESK_DIR/shot-auto.png" >"$DESK_DIR/located"; then
        pass_msg=$(awk '{printf "%s@%s ", $3, $1}' "$DESK_DIR/located")
        log "found 1:1: $pass_msg"
        [ "$auto" = tiles ] && check 'kinds_in_order <"$DESK_DIR/located" | in_settings_order' \
          "tiles in settings order: $(kinds_in_order <"$DESK_DIR/located")"
        check 'true' "the program's own pixels are in the screenshot at 1:1"
        cp "$DESK_DIR/shot-auto.png" "$SHOT_DIR/$SHOT_NAME.png"
        check_tooltips
        # The popup first: a menu some hosts leave open would take the click.
        [ "${HOST_ACTIVATE:-0}" = 1 ] && check_click_opens_popup "$DESK_DIR/located"
        check_menu_opens "$DESK_DIR/located"
      else
        fail "the program's images are not shown 1:1"
        shot "$SHOT_DIR/$SHOT_NAME.png"
      fi
      ;;
    text)
      local label
      label=$(our_label)
      check '[[ $label == CPU\ * && $label == *MEM\ * && $label == *SWP\ * ]]' "label text holds the readings: $label"
      # The item with the program icon, where the text has one of its own.
      check_text_ink "$(our_items | awk -F '\t' '$3 != "" { print $1; exit }')"
      check_tooltips
      ;;
  esac

  # The host goes away and comes back.
  local n_before
  n_before=$(our_items | wc -l)
  host_restart
  check 'wait_for 5 "[ \$(our_items | wc -l) = $n_before ]"' \
    "after a host restart the $n_before item(s) are back within 5 s"
  if [ "$auto" = tiles ] && [ "${HOST_RESTART_ORDER:-1}" = 1 ]; then
    sleep 1
    locate_items "$DESK_DIR/shot-restart.png" >"$DESK_DIR/located2"; located=$?
    cp "$DESK_DIR/shot-restart.png" "$SHOT_DIR/${SHOT_NAME}-restart.png" 2>/dev/null
    if [ $located = 0 ]; then
      check 'kinds_in_order <"$DESK_DIR/located2" | in_settings_order' \
        "tiles still in settings order after the restart: $(kinds_in_order <"$DESK_DIR/located2")"
    else
      fail "tiles not found after the host restart"
    fi
  fi
  kill -TERM "$TRE_PID"
  tre_wait_exit "$TRE_PID" 5

  # Each style forced through the setting.
  local style
  for style in image text tiles; do
    write_style "$style"
    tre_start
    tre_item 15 >/dev/null || { fail "item not registered ($style)"; continue; }
    check 'wait_style "$style" 15' "panelStyle=$style shows $style ($(observed_style))"
    kill -TERM "$TRE_PID"
    tre_wait_exit "$TRE_PID" 5
  done
  write_style ""
}

# LXQt's panel (LXQT_PANEL_PID) with its own default configuration: 32 px at
# the bottom, the status notifier plugin hosting the watcher. It reads that
# configuration from the directories its session names.
lxqt_panel_start() {
  XDG_CONFIG_DIRS=/etc/xdg:/usr/share QT_QPA_PLATFORM=xcb lxqt-panel >>"$DESK_DIR/lxqt-panel.log" 2>&1 &
  LXQT_PANEL_PID=$!
  desk_track $LXQT_PANEL_PID
  wait_for 30 sni host-ready
}

# MATE's panel (MATE_PANEL_PID) with its default layout, under marco; the
# notification area applet, which owns the watcher, is started by the
# panel through the session bus.
mate_panel_start() {
  local s
  for s in /usr/share/dbus-1/services/org.mate.panel.applet.*.service; do
    cp "$s" "$DESK_DIR/services/" 2>/dev/null
  done
  gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus -m org.freedesktop.DBus.ReloadConfig >/dev/null
  if [ -z "${MARCO_PID:-}" ]; then
    marco --no-composite >>"$DESK_DIR/marco.log" 2>&1 &
    MARCO_PID=$!
    desk_track $MARCO_PID
  fi
  mate-panel >>"$DESK_DIR/mate-panel.log" 2>&1 &
  MATE_PANEL_PID=$!
  desk_track $MATE_PANEL_PID
  wait_for 40 sni host-ready
}

# Kills the process that owns the StatusNotifier watcher and waits for the
# name to go.
watcher_owner_kill() {
  local pid
  pid=$(gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus \
    -m org.freedesktop.DBus.GetConnectionUnixProcessID org.kde.StatusNotifierWatcher 2>/dev/null | tr -dc '0-9')
  [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null
  wait_for 5 bus_lacks_name org.kde.StatusNotifierWatcher
}

# Cinnamon (CINNAMON_PID) with its default bottom panel, started like GNOME
# Shell (call gnome_prepare first for its system bus), and XApp's
# StatusNotifier watcher (SN_WATCHER_PID), which hands the items to the
# panel's XApp status applet.
cinnamon_start() {
  export XDG_CURRENT_DESKTOP=X-Cinnamon
  cinnamon --replace >>"$DESK_DIR/cinnamon.log" 2>&1 &
  CINNAMON_PID=$!
  desk_track $CINNAMON_PID
  wait_for 30 bus_has_name org.Cinnamon || return 1
  sn_watcher_start
}
sn_watcher_start() {
  /usr/libexec/xapps/sn-watcher/xapp-sn-watcher >>"$DESK_DIR/sn-watcher.log" 2>&1 &
  SN_WATCHER_PID=$!
  desk_track $SN_WATCHER_PID
  wait_for 20 bus_has_name org.kde.StatusNotifierWatcher
}
