#!/usr/bin/env bash
# Prints how many processors this machine can really keep busy at once.
#
# nproc counts the processors the kernel shows, which on a shared or
# quota-limited machine can be several times what the run gets: a build or a
# test run sized by it then starves its own programs (timers fire late, windows
# lose their focus, a 20-second test takes ten minutes). So the answer is the
# smallest of: nproc, the control group's CPU quota, and a measurement - one
# busy loop timed alone, then one per shown processor at once.
#
#   scripts/cpus.sh          the count
#   scripts/cpus.sh -v       also how it was found, on standard error
set -euo pipefail

verbose=0
[ "${1:-}" = "-v" ] && verbose=1

shown="$(nproc)"
count="$shown"

# The quota of the control group this process runs in (cgroup v2, then v1).
quota_cpus=""
cgroup_path="$(awk -F: '$1 == "0" { print $3 }' /proc/self/cgroup 2>/dev/null || true)"
for file in "/sys/fs/cgroup${cgroup_path}/cpu.max" /sys/fs/cgroup/cpu.max; do
  if [ -r "$file" ]; then
    read -r quota period < "$file" || true
    if [ "${quota:-max}" != "max" ] && [ "${period:-0}" -gt 0 ]; then
      quota_cpus=$(( (quota + period - 1) / period ))
      break
    fi
  fi
done
if [ -z "$quota_cpus" ] && [ -r /sys/fs/cgroup/cpu/cpu.cfs_quota_us ]; then
  quota="$(cat /sys/fs/cgroup/cpu/cpu.cfs_quota_us)"
  period="$(cat /sys/fs/cgroup/cpu/cpu.cfs_period_us 2>/dev/null || echo 100000)"
  if [ "$quota" -gt 0 ] && [ "$period" -gt 0 ]; then
    quota_cpus=$(( (quota + period - 1) / period ))
  fi
fi
if [ -n "$quota_cpus" ] && [ "$quota_cpus" -lt "$count" ]; then
  count="$quota_cpus"
fi

# The measurement: the same loop alone and then once per shown processor. Where
# every processor is real, the parallel loops take as long as the lone one.
spin() {
  local i
  for ((i = 0; i < 400000; i++)); do :; done
}
now_ns() { date +%s%N; }

measured="$shown"
if [ "$shown" -gt 1 ]; then
  start="$(now_ns)"; spin; alone=$(( $(now_ns) - start ))
  start="$(now_ns)"
  pids=()
  for ((p = 0; p < shown; p++)); do spin & pids+=("$!"); done
  wait "${pids[@]}"
  together=$(( $(now_ns) - start ))
  if [ "$together" -gt 0 ]; then
    # processors = shown * alone / together, rounded to the nearest whole one
    measured=$(( (2 * shown * alone + together) / (2 * together) ))
  fi
  # Two programs per processor at worst still run well; fewer than two jobs
  # would only serialise a machine that is briefly busy while it is measured.
  [ "$measured" -ge 2 ] || measured=2
  [ "$measured" -le "$shown" ] || measured="$shown"
fi
if [ "$measured" -lt "$count" ]; then
  count="$measured"
fi

if [ "$verbose" = 1 ]; then
  echo "processors: shown $shown, quota ${quota_cpus:-none}, measured $measured; using $count" >&2
fi
echo "$count"
