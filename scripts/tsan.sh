#!/usr/bin/env bash
# Builds the whole tree with ThreadSanitizer, JUCE included (in build-tsan/), and
# runs the tests of the subsystems that own threads, then the application's
# self-test suite and the plug-in edition's ARA cases that run host, task and
# load threads against each other, under it. Any report of the sanitiser fails
# the run, from the test programs and from every program they start; the only
# suppressions are for Mesa's software OpenGL driver, which is not instrumented,
# and for one race of JUCE's own, shown with a plain JUCE plug-in
# (scripts/tsan-plain-plugin.sh) (scripts/tsan-suppressions.txt, each with its reason).
#
#   scripts/tsan.sh                 the test folders, the self-test suite and the ARA cases below
#   scripts/tsan.sh FOLDER...       only these test folders (engine, state, ...), no self-tests
#   scripts/tsan.sh --ara           only the plug-in's ARA cases below
#
# ORLEK_TSAN_BUILD_DIR, ORLEK_TSAN_JOBS and ORLEK_TSAN_SELFTEST_THREADS override the
# build folder, the jobs (all cores) and the self-test suite's threads (half the
# jobs); the reports of a run are in <build folder>/tsan-reports/.
set -euo pipefail
cd "$(dirname "$0")/.."
# The test programs and suites below draw through software OpenGL without the
# driver's rasteriser threads, whose race would otherwise crash them.
source scripts/software-opengl.sh

BUILD_DIR="${ORLEK_TSAN_BUILD_DIR:-build-tsan}"
JOBS="${ORLEK_TSAN_JOBS:-$(nproc)}"

# The folders whose code runs on more than one thread: engine (block path,
# analysis, optimiser), processors and their state, settings, parameters and
# their listener lists, the protector's lock, audio files, capture, the ARA
# side (loading and task threads) and its interface, the audio thread beside
# an analysis on every core (realtime), and the look and feel, editor, pages
# and visualisation with the render thread, and the interface's own widgets and
# dialogs (ui).
FOLDERS=(engine engine_block realtime processor processor_product settings params core state files capture ara
         ara_interface look editor pages visualisation ui)
SELFTESTS=1
ARA_CASES=1
if [ "${1:-}" = "--ara" ]; then
  FOLDERS=()
  SELFTESTS=0
  ARA_CASES=1
elif [ $# -gt 0 ]; then
  FOLDERS=("$@")
  SELFTESTS=0
  ARA_CASES=0
fi

# The plug-in edition's ARA cases whose threads meet: a document or clip
# destroyed under a playing instance, host threads preparing and releasing
# against the message thread and a load's end, live passes, a restore under an
# open editor, engines released by idle targets, host parameters without an
# editor, offline renders against loads and edits, and a save during frozen
# playback. The program's filter takes one name, so each runs on its own.
PLUGIN_ARA_CASES=(
  "Document destroyed before its plug-in instance"
  "Clip destroyed while an instance still plays it"
  "Instance prepared and released from two threads"
  "Instance prepared as a load ends"
  "Live pass from any host block start"
  "Frozen clip reopened under an open editor"
  "Idle and stopped targets release their engines"
  "Host parameters reach a clip with no editor open"
  "Offline render loads a change itself"
  "Offline render and host edits"
  "Offline render right after a reopen"
  "Frozen clip result held once"
  "Frozen clip playback during a save"
)

start=$(date +%s)

# Each file compiles on its own here (no unity batches), so a file that does
# not include what it uses fails this build even where the batched one passes.
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DORLEK_TSAN=ON -DORLEK_BUILD_BENCH=OFF -DORLEK_UNITY=OFF >/dev/null
targets=()
for folder in "${FOLDERS[@]}"; do
  targets+=("orlek_${folder}_tests")
done
[ "$SELFTESTS" = 1 ] && targets+=(orlek_app)
[ "$ARA_CASES" = 1 ] && targets+=(orlek_plugin_selftest)
[ "$SELFTESTS" = 1 ] || [ "$ARA_CASES" = 1 ] && targets+=(orlek_selftest_fixture_files)
cmake --build "$BUILD_DIR" -j"$JOBS" --target "${targets[@]}"

built=$(date +%s)

REPORTS="$PWD/$BUILD_DIR/tsan-reports"
rm -rf "$REPORTS"
mkdir -p "$REPORTS"
# Reports go to files (one per process, report.<pid>), so a program whose output
# a test swallows is caught too; a report also makes its program exit with 66.
# An allocation too large for memory fails as it does without the sanitiser
# (the audio-file tests refuse such files), instead of ending the program.
export TSAN_OPTIONS="suppressions=$PWD/scripts/tsan-suppressions.txt log_path=$REPORTS/report second_deadlock_stack=1 exitcode=66 allocator_may_return_null=1 ${TSAN_OPTIONS:-}"

# The virtual display without its shared-memory images: the sanitiser does not
# see a segment attached with shmat as new memory, so the first paint into a
# shared window image, landing where a finished thread's stack once was, is
# reported as a race with that thread. Images then go to the server by copy.
export ORLEK_XVFB_EXTRA_ARGS="-extension MIT-SHM"

# The command-line tests' time limits for the program they start, which runs
# many times slower instrumented (its software-rendered video frames above all).
export ORLEK_TEST_TIME_SCALE="${ORLEK_TEST_TIME_SCALE:-8}"

status=0
if [ ${#FOLDERS[@]} -gt 0 ]; then
  label="^($(IFS='|'; echo "${FOLDERS[*]}"))\$"
  # Each test program aims at its share of the memory available now: an
  # instrumented ARA program can otherwise grow past what the machine has
  # beside the others. Past it the sanitiser empties its shadow memory, which
  # costs it history of old accesses, not reports.
  share=$(awk -v jobs="$JOBS" '/MemAvailable/ { m = int($2 / 1024 / jobs); print (m < 2000 ? 2000 : m) }' /proc/meminfo)
  (cd "$BUILD_DIR" && TSAN_OPTIONS="$TSAN_OPTIONS memory_limit_mb=$share" xvfb-run -a -s "-screen 0 1920x1080x24 $ORLEK_XVFB_EXTRA_ARGS" \
    ctest -L "$label" --output-on-failure -j"$JOBS" --timeout 1800) || status=$?
fi
tested=$(date +%s)

# The self-test suite on half the cores (its cases keep large engines alive,
# and instrumented each costs about five times the memory). The sanitiser
# empties its shadow memory whenever the program grows past half the memory
# available now, which costs it history of old accesses, not reports.
if [ "$SELFTESTS" = 1 ]; then
  threads="${ORLEK_TSAN_SELFTEST_THREADS:-$(( JOBS / 2 > 0 ? JOBS / 2 : 1 ))}"
  limit=$(awk '/MemAvailable/ { m = int($2 / 1024 / 2); print (m < 3000 ? 3000 : m) }' /proc/meminfo)
  TSAN_OPTIONS="$TSAN_OPTIONS memory_limit_mb=$limit" ORLEK_SELFTEST_TIMEOUT="${ORLEK_SELFTEST_TIMEOUT:-5400}" \
    bash scripts/selftest.sh "$BUILD_DIR/app/OrlekGainwright" "$BUILD_DIR/selftest-run" \
      "--test-thread-count=$threads" || status=$?
fi
selftested=$(date +%s)

# The plug-in's ARA cases, one program run each, in folders of their own beside
# the plug-in suite's (its generated audio shared).
if [ "$ARA_CASES" = 1 ]; then
  runs="$BUILD_DIR/selftest-plugin-tsan"
  rm -rf "$runs"
  for i in "${!PLUGIN_ARA_CASES[@]}"; do
    folder="$runs/case-$i"
    mkdir -p "$folder"
    ln -s "$PWD/$BUILD_DIR/selftest-plugin-run/test" "$folder/test"
    echo "tsan: plug-in case \"${PLUGIN_ARA_CASES[$i]}\""
    ORLEK_SELFTEST_TIMEOUT="${ORLEK_SELFTEST_TIMEOUT:-3600}" \
      bash scripts/selftest.sh "$BUILD_DIR/plugin/OrlekGainwrightPluginSelfTest" "$folder" \
        "--test-substr=${PLUGIN_ARA_CASES[$i]}" --test-thread-count=2 >"$folder/output.log" 2>&1 || {
      status=1
      cat "$folder/output.log" >&2
    }
    grep -a -h -E '^TEST (PASS|FAIL|CRASH)' "$folder/selftest-junit.xml.log" 2>/dev/null || true
  done
fi

end=$(date +%s)

reports=("$REPORTS"/report.*)
if [ -e "${reports[0]}" ]; then
  echo "tsan: ThreadSanitizer reported in ${#reports[@]} process(es):" >&2
  for report in "${reports[@]}"; do
    echo "---- $report" >&2
    grep -E '^(WARNING: ThreadSanitizer|SUMMARY:)' "$report" >&2 || true
  done
  echo "tsan: the full reports are in $REPORTS" >&2
  [ "$status" -ne 0 ] || status=1
fi

echo "tsan: build $((built - start)) s, tests $((tested - built)) s, self-tests $((selftested - tested)) s, plug-in ARA cases $((end - selftested)) s on $JOBS jobs (load $(cut -d ' ' -f 1-3 /proc/loadavg))"
exit "$status"
