#!/usr/bin/env bash
# What the machine pays for the panel readings at idle, host included.
#
#   bash bench/idle_usage.sh [seconds] [styles...]
#
# Starts, side by side and at the same time, one private desktop (Xvfb,
# session bus, xfwm4, xfce4-panel) per style with the program in that style
# (default: tiles image text), one more without the program as the control,
# and `top -b -d 2` next to them. After a settling time it measures, over
# the same window, the CPU time of every process of each desktop. Reported
# per style, as ratios to top in that window: the program alone, and the
# program plus what the desktop spent beyond the control (the host's extra
# work), with the program's peak resident size and, for tiles, the share of
# ticks that drew a new tile.
set -u
secs=${1:-60}
shift || true
styles=("$@")
[ ${#styles[@]} -gt 0 ] || styles=(tiles image text)
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /dev/shm/trevanto-idle-XXXXXX)
trap 'rm -rf "$work"' EXIT

# One desktop, run in a private mount namespace by the code below.
cat >"$work/desk.sh" <<'DESK'
source "$TREVANTO_HERE/../tests/desktop/lib.sh"
name=$1 style=$2 out=$3
desk_start --wm || exit 1
if [ "$style" != none ]; then
  mkdir -p "$XDG_CONFIG_HOME/Trevanto"
  printf '[general]\npanelStyle=%s\n' "$style" >"$XDG_CONFIG_HOME/Trevanto/settings.conf"
  tre_start
  tre_item 15 >/dev/null || { echo "item not registered" >"$out/$name.err"; exit 1; }
fi
# Every process of this desktop: the descendants of this shell.
tree() {
  local all
  all=$(ps -e -o pid=,ppid=)
  awk -v root=$$ '{ parent[$1] = $2 } END {
    for (p in parent) { q = p; while (q in parent && q != root && q > 1) q = parent[q]; if (q == root && p != root) print p } }' <<<"$all"
}
cpu_of() { local t=0 p v; for p in "$@"; do v=$(awk '{print $14 + $15}' "/proc/$p/stat" 2>/dev/null) && t=$((t + v)); done; echo $t; }
tiles_made() { local n=0 f k; for f in "$XDG_RUNTIME_DIR"/Trevanto_[0-9]*_[0-9]*.png; do [ -e "$f" ] || continue; k=${f##*_}; k=${k%.png}; [ "$k" -gt "$n" ] && n=$k; done; echo $n; }
touch "$out/$name.ready"
while [ ! -e "$out/go" ]; do sleep 0.1; done
pids=$(tree)
all0=$(cpu_of $pids); tre0=0; [ -n "$TRE_PID" ] && tre0=$(cpu_of "$TRE_PID")
made0=$(tiles_made)
while [ ! -e "$out/stop" ]; do sleep 0.1; done
all1=$(cpu_of $pids); tre1=0; [ -n "$TRE_PID" ] && tre1=$(cpu_of "$TRE_PID")
made1=$(tiles_made)
hwm=0; [ -n "$TRE_PID" ] && hwm=$(awk '/^VmHWM/{print $2}' "/proc/$TRE_PID/status")
echo "$((all1 - all0)) $((tre1 - tre0)) $hwm $((made1 - made0))" >"$out/$name.result"
touch "$out/$name.done"
while [ ! -e "$out/end" ]; do sleep 0.2; done
[ -n "$TRE_PID" ] && kill -TERM "$TRE_PID" && tre_wait_exit "$TRE_PID" 5
DESK

run_desk() {
  TREVANTO_HERE=$here unshare --mount --propagation private bash -c \
    'mount -t tmpfs tmpfs /tmp && mkdir -m 1777 /tmp/.X11-unix && exec bash "$0" "$@"' \
    "$work/desk.sh" "$@" >"$work/$1.log" 2>&1 &
}

run_desk control none "$work"
for s in "${styles[@]}"; do run_desk "$s" "$s" "$work"; done
names=(control "${styles[@]}")
end=$((SECONDS + 120))
for n in "${names[@]}"; do
  while [ ! -e "$work/$n.ready" ]; do
    [ -e "$work/$n.err" ] || [ $SECONDS -ge $end ] && { echo "desktop $n did not start" >&2; cat "$work/$n.log" >&2; touch "$work/end"; exit 1; }
    sleep 0.2
  done
done
sleep 5  # every tile drawn, the hosts quiet

top -b -d 2 >/dev/null &
top_pid=$!
sleep 1
hz=$(getconf CLK_TCK)
top0=$(awk '{print $14 + $15}' "/proc/$top_pid/stat")
touch "$work/go"
sleep "$secs"
touch "$work/stop"
top1=$(awk '{print $14 + $15}' "/proc/$top_pid/stat")
kill "$top_pid"
for n in "${names[@]}"; do while [ ! -e "$work/$n.done" ]; do sleep 0.1; done; done
touch "$work/end"

read -r control _ <"$work/control.result"
top_ticks=$((top1 - top0))
printf 'window %d s; top -b -d 2: %d ticks (%.3f %% of one core)\n' "$secs" "$top_ticks" "$(echo "100 * $top_ticks / $hz / $secs" | bc -l)"
printf '%-6s %10s %10s %12s %12s %10s %s\n' style "prog ms" "host+ ms" "prog/top" "(prog+host)/top" "VmHWM MB" "new tiles/tick"
for s in "${styles[@]}"; do
  read -r all prog hwm made <"$work/$s.result"
  extra=$((all - prog - control))
  awk -v all="$all" -v prog="$prog" -v extra="$extra" -v top="$top_ticks" -v hz="$hz" -v hwm="$hwm" -v made="$made" \
      -v secs="$secs" -v s="$s" 'BEGIN {
    t = top > 0 ? top : 1
    share = s == "tiles" ? sprintf("%.2f", made / (secs / 2)) : "-"
    printf "%-6s %10.0f %10.0f %12.3f %12.3f %10.1f %s\n", s, 1000 * prog / hz, 1000 * extra / hz, prog / t, (prog + extra) / t, hwm / 1024, share }'
done
echo "(ticks of $((1000 / hz)) ms; host+ is the desktop's CPU beyond the control desktop's, the program's own excluded)"
