#!/usr/bin/env bash
# What the machine pays for the panel readings at idle, host included.
#
#   bash bench/idle_usage.sh [--live] [--windows N] [seconds] [styles...]
#
# Starts, side by side and at the same time, one private desktop per style
# in the host that shows that style, with the program in it:
#   image  gtk-sni-tray (gtk-sni-tray-standalone --watcher --top --size 28)
#   tiles  xfce4-panel (one top panel with the notification area)
#   text   GNOME Shell with the AppIndicator extension
#   plasma KDE Plasma's system tray, tiles ("plasma-still": the same with
#          Plasma's animations off, its icon cross-fade among them)
# and for each of them a control desktop with the same host and no program;
# for comparison, each host's own monitors of CPU, memory and network in
# place of the program, at its 2 s refresh (bench/idle_hosts.sh), against a
# control desktop without them: "plugins" xfce4-panel's CPU graph, system
# load and network load plugins, "sysmon" Debian's system-monitor extension
# in GNOME Shell, "sensors" Plasma's System Monitor Sensor applets with
# ksystemstats; "before" ("plasma-before") is the tiles style in xfce4-panel (Plasma)
# once more with the build in TREVANTO_BEFORE_BINARY (an earlier version of
# the program), for a before/after ratio measured side by side;
# plus `top -b -d 2`. Each desktop runs in a mount namespace of its own and
# in a cgroup of its own, the program in a child cgroup of its desktop's, so
# the CPU time of everything a desktop runs is read in nanoseconds from the
# kernel's per-cgroup counters (cpuacct.usage, or cpu.stat on cgroup v2),
# processes that come and go included. After the settling time it measures N
# windows (default 3) of the given seconds (default 120) and reports per
# window and in sum, per style, as ratios to top's CPU time in the same
# window: the program alone, and the program plus what its desktop spent
# beyond its control desktop (the host's extra work); and the host's extra
# work per tick that sent it something new, next to the most the goal leaves
# for program and host together per tick (0.17 x top's time per 2 s tick).
# Where a desktop's program and its host's own monitors both ran, the two
# are set side by side in CPU ms per minute. GNOME desktops run in
# en_US.UTF-8 (the extension draws nothing in C.UTF-8). TREVANTO_BENCH_SHOTS=DIR
# keeps a screenshot and the logs of each desktop there (a path outside
# /tmp: each desktop has a private one).
# Also the program's peak
# resident size (VmHWM), and from the program's own opt-in tick accounting
# (TREVANTO_TICK_STATS) the main thread's CPU time per tick that sent the
# host something new, per tick that sent nothing, and the share of ticks
# that sent something.
#
# The desktops share one network namespace of their own, made here, whose
# only links are its loopback and one end ("tre-idle") of a veth pair; the
# other end ("tre-load") is alone in a second namespace made here for the load
# generator. The program measures tre-idle (its selectedNetwork setting), and
# nothing the desktops or the load send can leave these two namespaces.
#
# --live runs a load generator beside the desktops (outside every measured
# cgroup): every 3 s it picks a new CPU load (0-60 % of one core), a new
# amount of touched memory (50-300 MB) and a new UDP send rate (0-300 KB/s
# through tre-load to the address of tre-idle, where nothing listens and the
# packets are dropped), so the readings really change. Without it the machine
# is left as it is: run it when nothing else is busy.
#
# Needs root (mount namespaces, cgroups).
set -u
live=0 windows=3
while [ $# -gt 0 ]; do
  case $1 in
    --live) live=1; shift ;;
    --windows) windows=$2; shift 2 ;;
    *) break ;;
  esac
done
secs=${1:-120}
shift || true
styles=("$@")
[ ${#styles[@]} -gt 0 ] || styles=(image tiles text plugins)
here=$(cd "$(dirname "$0")" && pwd)
binary=${TREVANTO_BINARY:-$here/../build/Trevanto}
before_binary=${TREVANTO_BEFORE_BINARY:-}
for s in "${styles[@]}"; do
  case $s in before | plasma-before) [ -x "$before_binary" ] || { echo "style $s needs TREVANTO_BEFORE_BINARY" >&2; exit 1; } ;; esac
done
work=$(mktemp -d /dev/shm/trevanto-idle-XXXXXX)

# One cgroup per desktop under a cgroup of this run.
if [ -f /sys/fs/cgroup/cpuacct/cpuacct.usage ]; then
  cgbase=/sys/fs/cgroup/cpuacct
  cg_ns() { cat "$1/cpuacct.usage"; }
elif [ -f /sys/fs/cgroup/cgroup.controllers ] || [ -f /sys/fs/cgroup/unified/cgroup.procs ]; then
  cgbase=/sys/fs/cgroup
  [ -f /sys/fs/cgroup/cgroup.controllers ] || cgbase=/sys/fs/cgroup/unified
  cg_ns() { awk '$1 == "usage_usec" {print $2 * 1000}' "$1/cpu.stat"; }
else
  echo "no cgroup with CPU accounting found" >&2
  exit 1
fi
cgroot=$cgbase/trevanto-idle-$$
mkdir "$cgroot" || { echo "cannot make $cgroot (run as root)" >&2; exit 1; }

# The two network namespaces and the veth pair between them; the pair goes
# away with the namespaces.
netns_desk=trevanto-idle-$$ netns_load=trevanto-load-$$
net_addr_desk=10.199.0.2 net_addr_load=10.199.0.1
netns_made=()
make_netns() {
  local ns
  for ns in "$netns_desk" "$netns_load"; do
    ip netns add "$ns" || return 1
    netns_made+=("$ns")
    ip -n "$ns" link set lo up || return 1
  done
  ip -n "$netns_desk" link add tre-idle type veth peer name tre-load netns "$netns_load" &&
    ip -n "$netns_desk" addr add "$net_addr_desk/30" dev tre-idle &&
    ip -n "$netns_load" addr add "$net_addr_load/30" dev tre-load &&
    ip -n "$netns_desk" link set tre-idle up &&
    ip -n "$netns_load" link set tre-load up
}

pids_to_end=()
cleanup() {
  touch "$work/end"
  local p
  for p in "${pids_to_end[@]}"; do kill "$p" 2>/dev/null; done
  # The desktops stop themselves once "end" is there.
  for _ in $(seq 100); do
    [ -z "$(cat "$cgroot"/*/cgroup.procs "$cgroot"/*/*/cgroup.procs 2>/dev/null)" ] && break
    sleep 0.1
  done
  for d in "$cgroot"/*/prog "$cgroot"/*; do [ -d "$d" ] && rmdir "$d" 2>/dev/null; done
  rmdir "$cgroot" 2>/dev/null
  for ns in "${netns_made[@]}"; do ip netns delete "$ns" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
make_netns || { echo "cannot make the network namespaces (run as root)" >&2; exit 1; }

# The program starts in the child cgroup of its desktop.
cat >"$work/prog.sh" <<'PROG'
#!/bin/sh
echo $$ >"$TRE_CGROUP/cgroup.procs" || exit 1
exec "$TRE_REAL" "$@"
PROG
chmod +x "$work/prog.sh"

# One desktop: NAME HOST STYLE (none: the control), in a private mount
# namespace made by run_desk.
cat >"$work/desk.sh" <<'DESK'
name=$1 host=$2 style=$3 out=$4 cg=$5
echo $$ >"$cg/cgroup.procs" || { echo "cannot join $cg" >"$out/$name.err"; exit 1; }
source "$TREVANTO_HERE/../tests/desktop/lib.sh"
source "$TREVANTO_HERE/idle_hosts.sh"
err() {
  for f in "$DESK_DIR"/*.log; do echo "== $f"; tail -n 15 "$f"; done >>"$out/$name.log"
  echo "$*" >"$out/$name.err"
  exit 1
}
net_sysfs || err "no sysfs of the desktop's network namespace"
case $host in
  xfce)
    if [ "$style" = plugins ]; then
      export DESK_PANEL_PLUGINS="cpugraph systemload netload"
      plugins_config
    fi
    desk_start --wm || err "desktop did not start"
    [ "$style" = plugins ] && { plugins_tune || err "the system load plugin's interval was not set"; } ;;
  sni-tray)
    DESK_PANEL=none desk_start --wm || err "desktop did not start"
    sni_tray_start || err "gtk-sni-tray did not start" ;;
  gnome)
    # The system-monitor extension throws on C.UTF-8: every GNOME desktop
    # runs in the same locale it needs.
    TRE_LANG=en_US.UTF-8 DESK_SCREEN=1920x1080 DESK_PANEL=none desk_start || err "desktop did not start"
    gnome_prepare || err "no private system bus for GNOME Shell"
    [ "$style" = sysmon ] && sysmon_config
    gnome_shell_start || err "GNOME Shell did not start"
    gnome_leave_overview || err "GNOME Shell stays in its overview" ;;
  plasma | plasma-still)
    [ "$host" = plasma-still ] && export PLASMA_STILL=1
    plasma_start || err "Plasma did not start"
    if [ "$style" = sensors ]; then
      ksystemstats >"$DESK_DIR/ksystemstats.log" 2>&1 &
      desk_track $!
      wait_for 20 bus_has_name org.kde.ksystemstats || err "ksystemstats did not start"
      sensors_add || err "the sensor applets were not added"
    fi ;;
esac
case $style in none | plugins | sysmon | sensors) ;; *)
  mkdir -p "$cg/prog"
  setting=$style
  case $style in before | plasma | plasma-still | plasma-before) setting=tiles ;; esac
  write_settings '[general]' "panelStyle=$setting" "selectedNetwork=tre-idle"
  TREVANTO_BINARY=$out/prog.sh tre_start TRE_CGROUP="$cg/prog" TRE_REAL="$TREVANTO_REAL" \
    TREVANTO_TICK_STATS="$out/$name.ticks"
  tre_item 30 >/dev/null || err "item not registered"
  echo "$TRE_PID" >"$out/$name.pid" ;;
esac
touch "$out/$name.ready"
# TREVANTO_BENCH_SHOTS=DIR: a screenshot of each desktop once it settled.
if [ -n "${TREVANTO_BENCH_SHOTS:-}" ]; then
  desk_pause 12
  shot "$TREVANTO_BENCH_SHOTS/$name.png"
  for f in "$DESK_DIR"/*.log; do cp "$f" "$TREVANTO_BENCH_SHOTS/$name-${f##*/}"; done
fi
while [ ! -e "$out/end" ]; do desk_pause 0.5; done
[ -n "$TRE_PID" ] && tre_stop "$TRE_PID" && tre_wait_exit "$TRE_PID" 5
DESK

run_desk() {
  mkdir -p "$cgroot/$1"
  local real=$binary
  case $3 in before | plasma-before) real=$before_binary ;; esac
  TREVANTO_HERE=$here TREVANTO_REAL=$real TREVANTO_BENCH_SHOTS=${TREVANTO_BENCH_SHOTS:-} nsenter --net="/run/netns/$netns_desk" \
    bash "$here/../tests/private_tmp.sh" bash "$work/desk.sh" "$1" "$2" "$3" "$work" "$cgroot/$1" >"$work/$1.log" 2>&1 &
}

host_of() {
  case $1 in
    image) echo sni-tray ;;
    tiles | plugins | before) echo xfce ;;
    text | sysmon) echo gnome ;;
    plasma | sensors | plasma-before) echo plasma ;;
    plasma-still) echo plasma-still ;;
  esac
}
names=()
for s in "${styles[@]}"; do
  h=$(host_of "$s")
  [ -n "$h" ] || { echo "unknown style $s" >&2; exit 1; }
  run_desk "control-$s" "$h" none
  run_desk "$s" "$h" "$s"
  names+=("control-$s" "$s")
done
end=$((SECONDS + 150))
for n in "${names[@]}"; do
  while [ ! -e "$work/$n.ready" ]; do
    if [ -e "$work/$n.err" ] || [ $SECONDS -ge $end ]; then
      echo "desktop $n did not start: $(cat "$work/$n.err" 2>/dev/null)" >&2
      cat "$work/$n.log" >&2
      exit 1
    fi
    sleep 0.2
  done
done

if [ $live = 1 ]; then
  mkdir "$cgroot/load"
  nsenter --net="/run/netns/$netns_load" python3 - "$cgroot/load" "$net_addr_load" "$net_addr_desk" <<'LOAD' &
import os, random, socket, sys, time
with open(os.path.join(sys.argv[1], "cgroup.procs"), "w") as f:
    f.write(str(os.getpid()))
random.seed(14)
sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
# Only through the veth end, whatever the routes say.
sock.setsockopt(socket.SOL_SOCKET, socket.SO_BINDTODEVICE, b"tre-load")
sock.bind((sys.argv[2], 0))
dest = (sys.argv[3], 9)
packet = b"x" * 1000
mem = b""
while True:
    cpu = random.uniform(0, 0.6)
    mem = None
    mem = bytearray(random.randint(50, 300) << 20)
    for i in range(0, len(mem), 4096):
        mem[i] = 1
    rate = random.randint(0, 300)  # packets of 1 KB per second
    step_end = time.monotonic() + 3
    sent = 0
    start = time.monotonic()
    while time.monotonic() < step_end:
        slice_end = time.monotonic() + 0.05
        busy_end = time.monotonic() + 0.05 * cpu
        while time.monotonic() < busy_end:
            pass
        due = int((time.monotonic() - start) * rate)
        while sent < due:
            try:
                sock.sendto(packet, dest)
            except OSError:
                pass
            sent += 1
        rest = slice_end - time.monotonic()
        if rest > 0:
            time.sleep(rest)
LOAD
  pids_to_end+=($!)
fi

mkdir "$cgroot/top"
sh -c 'echo $$ >"$1/cgroup.procs" && exec top -b -d 2 >/dev/null' sh "$cgroot/top" &
pids_to_end+=($!)
sleep 10  # every image drawn, the hosts and the load quiet

# The program's tick sums, written when it gets SIGUSR1.
tick_stats() {
  local n=$1 pid
  pid=$(cat "$work/$n.pid")
  rm -f "$work/$n.ticks"
  kill -USR1 "$pid"
  for _ in $(seq 50); do [ -s "$work/$n.ticks" ] && break; sleep 0.02; done
  cat "$work/$n.ticks" 2>/dev/null || echo "0 0 0 0"
}
snapshot() {
  local n
  for n in "${names[@]}"; do
    echo "$n all $(cg_ns "$cgroot/$n")"
    [ -d "$cgroot/$n/prog" ] && echo "$n prog $(cg_ns "$cgroot/$n/prog")" && echo "$n ticks $(tick_stats "$n")"
  done
  echo "top all $(cg_ns "$cgroot/top")"
}

mode=quiet; [ $live = 1 ] && mode=live
printf '%s machine, %d window(s) of %d s; CPU times from cgroup counters (ns)\n' "$mode" "$windows" "$secs"
printf '%-7s %-7s %8s %8s %8s %8s %9s %8s %8s %8s %8s %8s %7s\n' window style "top ms" "prog ms" "host+ ms" prog/top "(p+h)/top" "VmHWM MB" "µs/chg" "µs/same" changed "host/chg" "µs/tick"
# One row: window style top prog extra hwm cc cns uc uns (ns, ticks). host/chg
# is the host's extra work per tick that sent it something new, in µs;
# µs/tick is what the (p+h) goal leaves per 2 s tick for program and host.
row() {
  awk -v secs="$secs" '{
    top = $3; prog = $4; extra = $5; cc = $7; cns = $8; uc = $9; uns = $10
    t = top > 0 ? top : 1
    ticks = ($1 == "all" ? $11 : 1) * secs / 2
    printf "%-7s %-7s %8.1f %8.1f %8.1f %8.3f %9.3f %8.1f %8.0f %8.0f %6.0f%% %8.0f %8.0f\n", $1, $2, top / 1e6, prog / 1e6,
      extra / 1e6, prog / t, (prog + extra) / t, $6 / 1024, cc ? cns / cc / 1000 : 0, uc ? uns / uc / 1000 : 0,
      cc + uc ? 100 * cc / (cc + uc) : 0, cc ? extra / cc / 1000 : 0, 0.17 * top / ticks / 1000 }'
}
: >"$work/sums"
for ((w = 1; w <= windows; w++)); do
  snapshot >"$work/s0"
  sleep "$secs"
  snapshot >"$work/s1"
  for s in "${styles[@]}"; do
    hwm=0
    [ -e "$work/$s.pid" ] && hwm=$(awk '/^VmHWM/{print $2}' "/proc/$(cat "$work/$s.pid")/status")
    awk -v s="$s" -v w="$w" -v hwm="$hwm" '
      FNR == NR { a[$1 " " $2] = $3; t0[$1] = $0; next }
      { b[$1 " " $2] = $3; t1[$1] = $0 }
      $2 == "ticks" { split(t0[$1], x); c0[$1] = x[3]; cn0[$1] = x[4]; u0[$1] = x[5]; un0[$1] = x[6]
                      c1[$1] = $3; cn1[$1] = $4; u1[$1] = $5; un1[$1] = $6 }
      END {
        top = b["top all"] - a["top all"]
        prog = b[s " prog"] - a[s " prog"]
        extra = (b[s " all"] - a[s " all"]) - prog - (b["control-" s " all"] - a["control-" s " all"])
        cc = c1[s] - c0[s]; cns = cn1[s] - cn0[s]; uc = u1[s] - u0[s]; uns = un1[s] - un0[s]
        printf "%s %s %.0f %.0f %.0f %.0f %.0f %.0f %.0f %.0f\n", s, w, top, prog, extra, hwm, cc, cns, uc, uns
      }' "$work/s0" "$work/s1" >>"$work/sums"
  done
  awk -v w="$w" '$2 == w { s = $1; $1 = $2; $2 = s; print }' "$work/sums" | row
done
for s in "${styles[@]}"; do
  awk -v s="$s" -v n="$windows" '$1 == s { top += $3; prog += $4; extra += $5; if ($6 > hwm) hwm = $6; cc += $7; cns += $8; uc += $9; uns += $10 }
    END { print "all", s, top + 0, prog + 0, extra + 0, hwm + 0, cc + 0, cns + 0, uc + 0, uns + 0, n }' "$work/sums" | row
done
# Each desktop's program against the host's own monitors there, when both
# ran: CPU ms per minute of (program + host's extra) and their ratio, per
# window (min-max) and in sum.
pair() {
  awk -v a="$1" -v b="$2" -v secs="$secs" '
    $1 == a { pa[$2] = $4; ha[$2] = $5 } $1 == b { mb[$2] = $4 + $5 }
    END {
      lo = 1e9; hi = 0
      for (w in pa) { if (!(w in mb) || mb[w] <= 0) continue
        r = (pa[w] + ha[w]) / mb[w]; if (r < lo) lo = r; if (r > hi) hi = r
        sp += pa[w]; sh += ha[w]; sb += mb[w]; n++ }
      if (!n || sb <= 0) exit
      k = 60 / (secs * n) / 1e6
      printf "%-13s %-16s %6.0f + %6.0f = %6.0f   %-13s %6.0f   %5.2f x (%.2f-%.2f)\n", a, "vs " b, sp * k, sh * k, (sp + sh) * k, b, sb * k, (sp + sh) / sb, lo, hi
    }' "$work/sums"
}
have() { local s; for s in "${styles[@]}"; do [ "$s" = "$1" ] && return 0; done; return 1; }
echo "CPU ms per minute: program + host's extra, against the host's own monitors (their desktop beyond its control)"
for p in "tiles plugins" "text sysmon" "plasma sensors" "plasma-still sensors" "tiles before" "plasma plasma-before"; do
  set -- $p
  have "$1" && have "$2" && pair "$1" "$2"
done
echo "goals: prog/top <= 0.1, (p+h)/top <= 0.17, VmHWM <= 30 MB; host+ = the desktop's CPU beyond its control desktop's, the program's own excluded"
