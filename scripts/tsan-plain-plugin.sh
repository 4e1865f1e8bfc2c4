#!/usr/bin/env bash
# Whether a ThreadSanitizer report is the framework's alone: builds, in the
# ThreadSanitizer build (build-tsan/, with -DORLEK_PLAIN_JUCE_PLUGIN=ON), a plain
# JUCE VST3 effect with nothing of ours in it and a host on JUCE's own VST3
# hosting (tools/plain_juce), and runs the host many times on a few cores
# beside busy loops, each run creating, playing and destroying instances in a
# loop. Prints for each report of the sanitiser what it is, and whether the race
# of JUCE's MessageManager::Lock showed (the bundle's message thread signalling
# a lock's event while the host's thread destroys the lock; the suppression in
# scripts/tsan-suppressions.txt says why). It is rare: it showed once in 64
# runs of 5000 instances beside one playing, never in 48 beside an idle one, so
# one call of this script mostly says it did not. No suppressions here: nothing
# runs that the sanitiser cannot see into.
#
#   scripts/tsan-plain-plugin.sh [RUNS]      RUNS host runs (32)
#
# ORLEK_TSAN_BUILD_DIR and ORLEK_TSAN_JOBS as in scripts/tsan.sh;
# ORLEK_PLAIN_CYCLES the instances each run destroys (5000), ORLEK_PLAIN_CPUS
# the cores the runs share (taskset list, 0-3), ORLEK_PLAIN_BUSY the busy loops
# beside them there (4) and ORLEK_PLAIN_PARALLEL the runs at a time (4). The
# reports are in <build folder>/tsan-plain-reports/. Exits 1 when a run fails
# or reports anything other than that race.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR="${ORLEK_TSAN_BUILD_DIR:-build-tsan}"
JOBS="${ORLEK_TSAN_JOBS:-$(nproc)}"
RUNS="${1:-32}"
CYCLES="${ORLEK_PLAIN_CYCLES:-5000}"
CPUS="${ORLEK_PLAIN_CPUS:-0-3}"
BUSY="${ORLEK_PLAIN_BUSY:-4}"
PARALLEL="${ORLEK_PLAIN_PARALLEL:-4}"

cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DORLEK_TSAN=ON -DORLEK_BUILD_BENCH=OFF -DORLEK_UNITY=OFF \
  -DORLEK_PLAIN_JUCE_PLUGIN=ON >/dev/null
cmake --build "$BUILD_DIR" -j"$JOBS" --target orlek_plain_host

HOST="$BUILD_DIR/tools/plain_juce/orlek-plain-host"
BUNDLE="$BUILD_DIR/tools/plain_juce/orlek_plain_plugin_artefacts/Release/VST3/Orlek Plain.vst3"
REPORTS="$PWD/$BUILD_DIR/tsan-plain-reports"
rm -rf "$REPORTS"
mkdir -p "$REPORTS"

busy=()
stop_busy() {
  for pid in "${busy[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
}
trap stop_busy EXIT
for ((i = 0; i < BUSY; ++i)); do
  taskset -c "$CPUS" bash -c 'while :; do :; done' &
  busy+=("$!")
done

# The modes, in turn: instances created and destroyed beside one held for the
# whole run and played on an audio thread all along (the plug-in's message
# thread then busy with its updates), each instance's own blocks played on an
# audio thread too or on the main thread; and, once in four runs, beside a held
# instance that does not play (the message thread idle between its locks).
MODES=("--hold --play-held --audio-thread" "--hold --play-held" "--hold --play-held --audio-thread" "--hold")
status=0
one_run() {
  local run=$1 mode=$2 folder="$REPORTS/run-$1" code=0
  mkdir -p "$folder"
  # shellcheck disable=SC2086 # the mode is a list of options
  TSAN_OPTIONS="log_path=$folder/report second_deadlock_stack=1 exitcode=66" \
    xvfb-run -a taskset -c "$CPUS" "$HOST" "$BUNDLE" "$CYCLES" $mode >"$folder/output.log" 2>&1 || code=$?
  # 66 is a report, looked at below; anything else is the host failing.
  if [ "$code" -ne 0 ] && [ "$code" -ne 66 ]; then
    echo "tsan-plain-plugin: run $run ($mode) failed with $code:" >&2
    cat "$folder/output.log" >&2
    return 1
  fi
}
for ((first = 0; first < RUNS; first += PARALLEL)); do
  pids=()
  for ((run = first; run < first + PARALLEL && run < RUNS; ++run)); do
    one_run "$run" "${MODES[$((run % ${#MODES[@]}))]}" &
    pids+=("$!")
  done
  for pid in "${pids[@]}"; do
    wait "$pid" || status=1
  done
done
stop_busy

# The race: the bundle's message thread signals a lock's event inside
# MessageManager::Lock::abort while the host's thread destroys the lock (the
# VST3 wrapper's MessageManagerLock, taken whenever one of its
# LockedVSTComSmartPtr goes, as in the wrapper's destructor or disconnect),
# in either order. Each report of a run's file is told apart on its own (from
# its WARNING line to its SUMMARY line).
shown=0
others=0
for report in "$REPORTS"/run-*/report.*; do
  [ -e "$report" ] || continue
  read -r lock other < <(awk '
    /^WARNING: ThreadSanitizer/ { inside = 1; abort = 0; gone = 0 }
    inside && / juce::MessageManager::Lock::abort\(\) const / { abort = 1 }
    inside && / juce::MessageManager::Lock::~Lock\(\) / { gone = 1 }
    inside && /^SUMMARY:/ { inside = 0; if (abort && gone) lock++; else other++ }
    END { print lock + 0, other + 0 }' "$report")
  if [ "$lock" -gt 0 ]; then
    shown=$((shown + 1))
    echo "tsan-plain-plugin: $report: the race of MessageManager::Lock"
  fi
  if [ "$other" -gt 0 ]; then
    others=$((others + other))
    echo "tsan-plain-plugin: $report: $other other report(s):" >&2
    grep -E '^(WARNING: ThreadSanitizer|SUMMARY:)' "$report" >&2 || true
    status=1
  fi
done

if [ "$shown" -gt 0 ]; then
  echo "tsan-plain-plugin: the race of MessageManager::Lock showed in $shown of $RUNS runs ($CYCLES instances each, cores $CPUS, $BUSY busy loops)"
else
  echo "tsan-plain-plugin: the race of MessageManager::Lock did not show in $RUNS runs ($CYCLES instances each, cores $CPUS, $BUSY busy loops)"
fi
[ "$others" -eq 0 ] || echo "tsan-plain-plugin: $others other report(s), in $REPORTS" >&2
exit "$status"
