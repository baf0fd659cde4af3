#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz/ and runs each one.
#   fuzz.sh [SECONDS] [JOBS]   SECONDS per target (default 20), JOBS at once
#                              (default: a quarter of the cores, at least 1)
# Seeds come from tests/fixtures and fuzz/seeds; each target's growing corpus
# stays in build-fuzz/corpus/<target>, so longer runs build on earlier ones.
# A crashing input lands in build-fuzz/artifacts/ and the script fails.
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-20}
jobs=${2:-$(( $(nproc) / 4 ))}
[ "$jobs" -ge 1 ] || jobs=1

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$(nproc)"

fx=tests/fixtures
# The fixture files each target starts from, as find(1) path patterns.
declare -A seeds=(
  [proc_stat_fuzz]="*/proc/stat"
  [meminfo_fuzz]="*/proc/meminfo"
  [net_dev_fuzz]="*/proc/net/dev"
  [diskstats_fuzz]="*/proc/diskstats"
  [mountinfo_fuzz]="*/proc/self/mountinfo"
  [pid_stat_fuzz]="*/proc/[0-9]*/stat"
  [pid_status_fuzz]="*/proc/[0-9]*/status"
  [passwd_fuzz]="*/etc/passwd"
  [cpuinfo_fuzz]="*/proc/cpuinfo */cpu_atom/cpus */device-tree/compatible"
  [gpu_metrics_fuzz]="*/device/gpu_metrics"
  [siblings_fuzz]="*/topology/thread_siblings_list"
  [temperature_fuzz]="*/temp*_input */thermal_zone*/temp"
  [fdinfo_fuzz]="*/gpu-fdinfo/*"
  [nvidia_smi_fuzz]="*/tools/names.txt */tools/util.txt */tools/apps.txt"
  [lspci_fuzz]="*/tools/lspci-* */device/uevent"
  [settings_fuzz]=""
  [exec_quote_fuzz]=""
  [crash_mail_fuzz]=""
)

rm -rf build-fuzz/artifacts build-fuzz/logs
mkdir -p build-fuzz/artifacts build-fuzz/logs
targets=()
for bin in build-fuzz/fuzz/*_fuzz; do
  name=$(basename "$bin")
  corpus=build-fuzz/corpus/$name
  mkdir -p "$corpus"
  for pat in ${seeds[$name]-}; do
    find "$fx" -type f -path "$pat" -exec sh -c 'for f; do cp "$f" "$0/seed-$(cksum <"$f" | cut -d" " -f1)"; done' "$corpus" {} +
  done
  extra=fuzz/seeds/${name%_fuzz}
  [ -d "$extra" ] && cp "$extra"/* "$corpus"/
  targets+=("$name")
done

run_one() {
  name=$1
  if build-fuzz/fuzz/"$name" -max_total_time="$secs" -timeout=10 -rss_limit_mb=1024 \
      -print_final_stats=1 -artifact_prefix=build-fuzz/artifacts/"$name"- build-fuzz/corpus/"$name" \
      >build-fuzz/logs/"$name".log 2>&1; then
    echo "fuzz $name: ok, $(grep -c . <(ls build-fuzz/corpus/"$name")) inputs in corpus," \
      "$(grep -o 'stat::number_of_executed_units: [0-9]*' build-fuzz/logs/"$name".log | grep -o '[0-9]*$' || echo '?') runs"
  else
    echo "fuzz $name: FAILED, see build-fuzz/logs/$name.log"; tail -30 build-fuzz/logs/"$name".log
    return 1
  fi
}
export -f run_one
export secs
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one {}'
echo "fuzz: ${#targets[@]} targets, ${secs} s each"
