#!/usr/bin/env bash
# Whole-program idle cost: starts Trevanto in the headless test desktop, lets
# it settle, then measures its CPU time over 60 s and its peak resident size.
#   bash bench/idle_usage.sh [seconds]
source "$(dirname "$0")/../tests/desktop/lib.sh"
secs=${1:-60}
desk_start --wm || finish
tre_start
tre_item 10 >/dev/null || { fail "item not registered"; finish; }
sleep 3
ticks() { awk '{print $14 + $15}' "/proc/$TRE_PID/stat"; }
hz=$(getconf CLK_TCK)
t0=$(ticks); s0=$(date +%s.%N)
sleep "$secs"
t1=$(ticks); s1=$(date +%s.%N)
hwm=$(awk '/^VmHWM/{print $2}' "/proc/$TRE_PID/status")
rss=$(awk '/^VmRSS/{print $2}' "/proc/$TRE_PID/status")
awk -v t="$((t1 - t0))" -v hz="$hz" -v a="$s0" -v b="$s1" -v hwm="$hwm" -v rss="$rss" 'BEGIN {
  wall = b - a; cpu = t / hz
  printf "idle over %.1f s: %.3f s CPU = %.4f %% of one core (%.2f ms per 2 s tick)\n", wall, cpu, 100 * cpu / wall, 1000 * cpu / (wall / 2)
  printf "VmHWM %.1f MB, VmRSS %.1f MB\n", hwm / 1024, rss / 1024 }'
tre_stop "$TRE_PID"
tre_wait_exit "$TRE_PID" 5
finish
