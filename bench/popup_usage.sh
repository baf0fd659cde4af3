#!/usr/bin/env bash
# Whole-program cost with the popup open on the CPU page (refreshed on every
# 2 s tick), side by side with `top -b -d 2` in the same headless desktop:
# both CPU shares over the same window of time, and their ratio.
#   bash bench/popup_usage.sh [seconds]
source "$(dirname "$0")/../tests/desktop/lib.sh"
secs=${1:-60}
desk_start --wm || finish
tre_start
item=$(tre_item 10) || { fail "item not registered"; finish; }
xdotool mousemove 640 400
sni click "$item" "$(sni menu "$item" | awk -F'\t' '$3 == "CPU" {print $1; exit}')"
wait_for 5 sh -c "xdotool search --onlyvisible --name '^CPU\$' | grep -q ." || { fail "no CPU page"; finish; }
top -b -d 2 >/dev/null 2>&1 &
TOP_PID=$!
desk_track $TOP_PID
sleep 3
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)
a0=$(ticks "$TRE_PID"); b0=$(ticks "$TOP_PID"); s0=$(date +%s.%N)
sleep "$secs"
a1=$(ticks "$TRE_PID"); b1=$(ticks "$TOP_PID"); s1=$(date +%s.%N)
xdotool search --onlyvisible --name '^CPU$' | grep -q . || fail "the popup closed during the run"
hwm=$(awk '/^VmHWM/{print $2}' "/proc/$TRE_PID/status")
awk -v a="$((a1 - a0))" -v b="$((b1 - b0))" -v hz="$hz" -v s0="$s0" -v s1="$s1" -v hwm="$hwm" -v cpus="$(nproc)" 'BEGIN {
  wall = s1 - s0
  printf "over %.1f s on %d CPUs, popup open on the CPU page:\n", wall, cpus
  printf "  Trevanto   %.3f s CPU = %.3f %% of one core\n", a / hz, 100 * a / hz / wall
  printf "  top -b -d 2 %.3f s CPU = %.3f %% of one core\n", b / hz, 100 * b / hz / wall
  if (b > 0) printf "  ratio Trevanto / top = %.2f\n", a / b
  printf "  Trevanto VmHWM %.1f MB\n", hwm / 1024 }'
finish
