#!/usr/bin/env bash
# The "All Processes" page in the real program with 300, 2,000 and 20,000
# processes (sleeping children topped up in a private pid namespace). For
# each count: the longest time the item took to answer its menu, asked every
# 50 ms from another process (a stalled main loop answers late), over 12 s
# with the page open (its first fill and two refreshes), beside the same
# with the popup closed; the program's resident memory before the page
# opens, with it open, and its peak so far (counts run in rising order, so
# the peak is that of the largest count yet); and `ps -eo pid,comm,rss,pcpu` on the same set,
# median of five runs. Goals: stall <= 50 ms and peak <= 60 MB at 20,000.
# The worker's scan beside ps: bench/process_bench; the main loop's apply
# time per refresh: bench/process_view_bench.
#   bash bench/process_page_usage.sh [COUNT...]
if [ -z "${TREVANTO_PRIVATE_TMP:-}" ]; then
  exec bash "$(dirname "$0")/../tests/private_tmp.sh" --net --pid bash "$0" "$@"
fi
source "$(dirname "$0")/../tests/desktop/lib.sh"
source "$(dirname "$0")/../tests/desktop/popup_lib.sh"
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(300 2000 20000)
ACTOR=${TREVANTO_TEST_BIN_DIR:-$(dirname "$0")/../build/tests}/proc_actor

desk_start || finish
tre_start
item=$(tre_item 20) || { fail "item not registered"; finish; }
procs() { ls -d /proc/[0-9]* | wc -l; }
kb() { awk -v k="$1:" '$1 == k {print $2}' "/proc/$TRE_PID/status"; }
ps_ms() {
  local runs=() t0
  for _ in 1 2 3 4 5; do
    desk_usec; t0=$DESK_USEC
    ps -eo pid,comm,rss,pcpu >/dev/null
    desk_usec; runs+=($(((DESK_USEC - t0) / 1000)))
  done
  printf '%s\n' "${runs[@]}" | sort -n | awk 'NR == 3'
}

printf '%8s %10s %10s %12s %9s %9s %7s\n' procs closed_ms open_ms closed_rss_mb rss_mb peak_mb ps_ms
for n in "${counts[@]}"; do
  others=$(procs)
  crowd=
  if [ "$n" -gt "$others" ]; then
    "$ACTOR" tre-crowd crowd $((n - others)) >/dev/null &
    crowd=$!
    wait_for 120 "[ \$(procs) -ge $n ]" || { fail "could not start $n processes"; break; }
  fi
  closed=$(sni heartbeat "$item" 4)
  closed_rss=$(kb VmRSS)
  popup_open "$item" "All Processes" || break
  xdotool mousemove $((POP_X + POP_W + 40)) $((POP_Y + POP_H / 2))
  open=$(sni heartbeat "$item" 12)
  rss=$(kb VmRSS) peak=$(kb VmHWM)
  printf '%8s %10s %10s %12.1f %9.1f %9.1f %7s\n' "$(procs)" "$closed" "$open" \
    "$(echo "$closed_rss / 1024" | bc -l)" "$(echo "$rss / 1024" | bc -l)" "$(echo "$peak / 1024" | bc -l)" "$(ps_ms)"
  xdotool key Escape
  wait_for 5 '! popup_geometry'
  if [ -n "$crowd" ]; then
    kill -TERM "$crowd"
    wait "$crowd" 2>/dev/null
    wait_for 60 "[ \$(procs) -le $((others + 5)) ]"
  fi
done
tre_stop "$TRE_PID"
tre_wait_exit "$TRE_PID" 10
finish
