#!/usr/bin/env bash
# The popup's cost. First the time from the click on the menu entry to the
# mapped window, for the first opening and for later ones, beside the same
# click on an entry that opens nothing (the click's own cost: starting the
# bus client, the round trip); the peak resident memory with the popup open
# and what stays resident after it closed. Then the whole program's CPU
# share with the popup open on the CPU page (refreshed on every 2 s tick),
# side by side with `top -b -d 2` in the same headless desktop.
#   bash bench/popup_usage.sh [seconds] [openings]
#   PAGE="Network and Disks" bash bench/popup_usage.sh ...   the same for another page
source "$(dirname "$0")/../tests/desktop/lib.sh"
source "$(dirname "$0")/../tests/desktop/popup_lib.sh"
secs=${1:-60}
opens=${2:-10}
desk_start --wm || finish
tre_start
item=$(tre_item 10) || { fail "item not registered"; finish; }
sleep 3  # the first readings, as a user would meet them
entry() { sni menu "$item" | awk -F'\t' -v l="$1" '$3 == l {print $1; exit}'; }
page=${PAGE:-CPU}
cpu_id=$(entry "$page")
# A separator: the same click, and nothing opens.
none_id=$(sni menu "$item" | awk -F'\t' '$3 == "" {print $1; exit}')
ms_since() { desk_usec; echo $(((DESK_USEC - $1) / 1000)); }
shown() { xdotool search --onlyvisible --class Trevanto 2>/dev/null | grep -q . && popup_geometry >/dev/null; }
# Clicks the entry and waits, without sleeping, for the popup to be mapped.
open_ms() {
  local t0 end
  desk_usec; t0=$DESK_USEC; end=$((t0 + 5000000))
  sni click "$item" "$cpu_id"
  until shown; do desk_usec; [ "$DESK_USEC" -ge "$end" ] && { echo timeout; return; }; done
  ms_since "$t0"
}
click_ms() { local t0; desk_usec; t0=$DESK_USEC; sni click "$item" "$none_id"; ms_since "$t0"; }
rss() { awk -v k="$1:" '$1 == k {print $2}' "/proc/$TRE_PID/status"; }
rss_before=$(rss VmRSS)
xdotool mousemove 640 400
first=$(open_ms)
sleep 1
hwm_open=$(rss VmHWM)
later=()
base=()
for _ in $(seq "$opens"); do
  xdotool key Escape
  wait_for 5 '! shown'
  sleep 0.5
  base+=("$(click_ms)")
  sleep 0.3
  later+=("$(open_ms)")
  sleep 0.5
done
xdotool key Escape
wait_for 5 '! shown'
sleep 1
rss_closed=$(rss VmRSS)
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
printf 'popup opening, click to mapped window (goals: first <= 150 ms, later <= 50 ms):\n'
printf '  first opening        %s ms\n' "$first"
printf '  later openings       median %s ms (%s)\n' "$(median "${later[@]}")" "${later[*]}"
printf '  the click alone      median %s ms (%s)\n' "$(median "${base[@]}")" "${base[*]}"
printf '  later minus click    %s ms\n' "$(($(median "${later[@]}") - $(median "${base[@]}")))"
printf '  first minus click    %s ms\n' "$((first - $(median "${base[@]}")))"
printf 'memory (goal: peak <= 40 MB with the popup open):\n'
mb() { awk -v k="$1" 'BEGIN {printf "%.1f", k / 1024}'; }
printf '  VmRSS before any opening  %s MB\n' "$(mb "$rss_before")"
printf '  VmHWM with the popup open %s MB\n' "$(mb "$hwm_open")"
printf '  VmRSS after it closed     %s MB\n' "$(mb "$rss_closed")"
[ "$secs" = 0 ] && finish

xdotool mousemove 640 400
sni click "$item" "$cpu_id"
wait_for 5 sh -c "xdotool search --onlyvisible --name '^$page\$' | grep -q ." || { fail "no $page page"; finish; }
top -b -d 2 >/dev/null 2>&1 &
TOP_PID=$!
desk_track $TOP_PID
sleep 3
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)
a0=$(ticks "$TRE_PID"); b0=$(ticks "$TOP_PID"); s0=$(date +%s.%N)
sleep "$secs"
a1=$(ticks "$TRE_PID"); b1=$(ticks "$TOP_PID"); s1=$(date +%s.%N)
xdotool search --onlyvisible --name "^$page\$" | grep -q . || fail "the popup closed during the run"
hwm=$(awk '/^VmHWM/{print $2}' "/proc/$TRE_PID/status")
awk -v a="$((a1 - a0))" -v b="$((b1 - b0))" -v hz="$hz" -v s0="$s0" -v s1="$s1" -v hwm="$hwm" -v cpus="$(nproc)" -v page="$page" 'BEGIN {
  wall = s1 - s0
  printf "over %.1f s on %d CPUs, popup open on the %s page:\n", wall, cpus, page
  printf "  Trevanto   %.3f s CPU = %.3f %% of one core\n", a / hz, 100 * a / hz / wall
  printf "  top -b -d 2 %.3f s CPU = %.3f %% of one core\n", b / hz, 100 * b / hz / wall
  if (b > 0) printf "  ratio Trevanto / top = %.2f\n", a / b
  printf "  Trevanto VmHWM %.1f MB\n", hwm / 1024 }'
finish
