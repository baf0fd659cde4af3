#!/usr/bin/env bash
# The popup's cost. First the time from the click on the menu entry to the
# mapped window, for the first opening and for later ones, beside the same
# click on an entry that opens nothing (the click's own cost: starting the
# bus client, the round trip); then the first opening of Settings, the
# heaviest page; the peak resident memory with the popup open and what stays
# resident after it closed. Then the whole program's CPU share with the popup
# open on the CPU page (refreshed on every 2 s tick), side by side with
# `top -b -d 2` in the same headless desktop.
#   bash bench/popup_usage.sh [seconds] [openings]
# BASELINE=BINARY measures that build of the program too, in the same
# session right before this one, and prints the two side by side.
#
# Two runs on a 15-CPU machine under a load of 14-18, a build that made all
# seven pages at the first opening as the baseline, against pages made when
# first shown (click alone ~100 ms, the bus client's start and round trip):
#                                  baseline     this
#   first opening minus click      530, 410     40, 57 ms
#   later openings minus click      42,  54     34, 22 ms
#   first Settings minus click      54,  95     68, 35 ms
#   VmHWM with the CPU page open  44.5, 44.9  30.2, 31.1 MB
#   VmHWM after Settings was open 50.3, 50.6  33.3, 34.1 MB
#   VmRSS after it closed         50.3, 50.6  33.3, 34.1 MB
#   PAGE="Network and Disks" bash bench/popup_usage.sh ...   the same for another page
source "$(dirname "$0")/../tests/desktop/lib.sh"
source "$(dirname "$0")/../tests/desktop/popup_lib.sh"
secs=${1:-60}
opens=${2:-10}
desk_start --wm || finish
ms_since() { desk_usec; echo $(((DESK_USEC - $1) / 1000)); }
shown() { xdotool search --onlyvisible --class Trevanto 2>/dev/null | grep -q . && popup_geometry >/dev/null; }
rss() { awk -v k="$1:" '$1 == k {print $2}' "/proc/$TRE_PID/status"; }
mb() { awk -v k="$1" 'BEGIN {printf "%.1f", k / 1024}'; }
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }

# Measures the binary $1 into R_<name>_<label>; the program is left running
# for the CPU share below.
measure() {
  local name=$1 item cpu_id none_id settings_id
  TREVANTO_BINARY=$2 tre_start
  item=$(tre_item 10) || { fail "$name: item not registered"; return 1; }
  sleep 3  # the first readings, as a user would meet them
  entry() { sni menu "$item" | awk -F'\t' -v l="$1" '$3 == l {print $1; exit}'; }
  cpu_id=$(entry "${PAGE:-CPU}")
  settings_id=$(entry Settings)
  # A separator: the same click, and nothing opens.
  none_id=$(sni menu "$item" | awk -F'\t' '$3 == "" {print $1; exit}')
  # Clicks the entry and waits, without sleeping, for the popup to be mapped.
  open_ms() {
    local t0 end
    desk_usec; t0=$DESK_USEC; end=$((t0 + 5000000))
    sni click "$item" "$1"
    until shown; do desk_usec; [ "$DESK_USEC" -ge "$end" ] && { echo timeout; return; }; done
    ms_since "$t0"
  }
  click_ms() { local t0; desk_usec; t0=$DESK_USEC; sni click "$item" "$none_id"; ms_since "$t0"; }
  close_popup() { xdotool key Escape; wait_for 5 '! shown'; sleep 0.5; }
  local before first hwm_cpu later=() base=() settings hwm_settings closed
  before=$(rss VmRSS)
  xdotool mousemove 640 400
  first=$(open_ms "$cpu_id")
  sleep 1
  hwm_cpu=$(rss VmHWM)
  for _ in $(seq "$opens"); do
    close_popup
    base+=("$(click_ms)")
    sleep 0.3
    later+=("$(open_ms "$cpu_id")")
    sleep 0.5
  done
  close_popup
  settings=$(open_ms "$settings_id")
  sleep 1
  hwm_settings=$(rss VmHWM)
  close_popup
  sleep 1
  closed=$(rss VmRSS)
  local click
  click=$(median "${base[@]}")
  eval "R_${name}_first=$first R_${name}_later=$(median "${later[@]}") R_${name}_click=$click"
  eval "R_${name}_firstnet=$((first - click)) R_${name}_laternet=$(($(median "${later[@]}") - click))"
  eval "R_${name}_settings=$settings R_${name}_settingsnet=$((settings - click))"
  eval "R_${name}_before=$(mb "$before") R_${name}_hwmcpu=$(mb "$hwm_cpu") R_${name}_hwmsettings=$(mb "$hwm_settings")"
  eval "R_${name}_closed=$(mb "$closed")"
  log "$name later openings: ${later[*]}; clicks alone: ${base[*]}"
}

names=()
if [ -n "${BASELINE:-}" ]; then
  measure baseline "$BASELINE" && names+=(baseline)
  tre_stop "$TRE_PID"
  tre_wait_exit "$TRE_PID" 10
fi
measure this "$TREVANTO_BINARY" || finish
names+=(this)

row() {
  local label=$1 key=$2 unit=$3 n line
  line=$(printf '  %-34s' "$label")
  for n in "${names[@]}"; do line+=$(printf '%12s' "$(eval echo "\$R_${n}_$key") $unit"); done
  printf '%s\n' "$line"
}
printf '  %-34s' ''; for n in "${names[@]}"; do printf '%12s' "$n"; done; printf '\n'
printf 'popup opening, click to mapped window (goals: first <= 150 ms, later <= 50 ms):\n'
row "first opening (${PAGE:-CPU} page)" first ms
row 'later openings, median' later ms
row 'the click alone, median' click ms
row 'first minus click' firstnet ms
row 'later minus click' laternet ms
row 'first Settings opening' settings ms
row 'Settings minus click' settingsnet ms
printf 'memory (goal: peak <= 40 MB with the popup open):\n'
row 'VmRSS before any opening' before MB
row "VmHWM with the ${PAGE:-CPU} page open" hwmcpu MB
row 'VmHWM after Settings was open' hwmsettings MB
row 'VmRSS after it closed' closed MB
if [ ${#names[@]} = 2 ]; then
  awk -v a="$R_baseline_firstnet" -v b="$R_this_firstnet" -v c="$R_baseline_hwmcpu" -v d="$R_this_hwmcpu" 'BEGIN {
    if (b > 0) printf "  ratio first opening minus click, baseline / this = %.1f\n", a / b
    if (d > 0) printf "  ratio peak memory with the CPU page, baseline / this = %.2f\n", c / d }'
fi
[ "$secs" = 0 ] && finish

item=$(tre_item 10)
page=${PAGE:-CPU}
cpu_id=$(sni menu "$item" | awk -F'\t' -v l="$page" '$3 == l {print $1; exit}')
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
