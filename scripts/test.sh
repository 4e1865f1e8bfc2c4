#!/usr/bin/env bash
# Installs what is missing, builds everything (application, libraries, tests and
# benchmarks) and runs every test. Benchmarks are built but not run.
set -euo pipefail
cd "$(dirname "$0")/.."
# Every program below that draws (test programs, the self-test suites) through
# software OpenGL runs without the driver's rasteriser threads.
source scripts/software-opengl.sh

# Each step's time, printed when the run ends (whatever its outcome), so a slow
# or cut-off run shows where its time went, with the processor time (user +
# system) its programs took: on a machine of few cores the build's processor
# time, not its wall time, is what a change to the build makes longer or shorter.
# bash's own `times` counts every finished child process, compilers included.
# It sets children_cpu_ms rather than printing it: a command substitution's
# subshell would count only its own children.
cpu_file="$(mktemp)"
children_cpu_ms=0
read_children_cpu() {
  local line
  times > "$cpu_file"
  line="$(tail -n 1 "$cpu_file")"
  if [[ "$line" =~ ^([0-9]+)m([0-9]+)[.,]([0-9]+)s\ ([0-9]+)m([0-9]+)[.,]([0-9]+)s ]]; then
    children_cpu_ms=$(( (BASH_REMATCH[1] + BASH_REMATCH[4]) * 60000
                        + (10#${BASH_REMATCH[2]} + 10#${BASH_REMATCH[5]}) * 1000
                        + 10#${BASH_REMATCH[3]} + 10#${BASH_REMATCH[6]} ))
  fi
}
run_start=$SECONDS
step_start=$SECONDS
read_children_cpu
step_cpu_start=$children_cpu_ms
step_name="set-up"
step_report=""
end_step() {
  read_children_cpu
  local cpu_ms=$(( children_cpu_ms - step_cpu_start ))
  step_report+="  ${step_name}: $((SECONDS - step_start)) s (processor time $((cpu_ms / 1000)) s)"$'\n'
}
step() {
  end_step
  step_name="$1"
  step_start=$SECONDS
  step_cpu_start=$children_cpu_ms
  echo "== $1" >&2
}
report_steps() {
  local status=$?
  end_step
  rm -f "$cpu_file"
  printf 'Test run steps (exit status %s, %s s in all, %s jobs):\n%s' \
    "$status" "$((SECONDS - run_start))" "${JOBS:-?}" "$step_report" >&2
}
trap report_steps EXIT

bash scripts/setup.sh

# Every relative link of the README and docs/ names a file (and heading) that exists.
python3 scripts/check-doc-links.py

BUILD_DIR="${ORLEK_BUILD_DIR:-build}"
# Sized by the processors the run really gets, not the ones the kernel shows:
# a test run of many more programs than processors starves its timers.
JOBS="${ORLEK_JOBS:-$(bash scripts/cpus.sh -v)}"

# Whether an optional step runs: the value of its variable where that is set,
# else on_value from min_jobs processors up, else 0, saying how to run it.
optional_step() { # variable min_jobs on_value name
  local variable="$1" min_jobs="$2" on_value="$3" name="$4"
  if [ -n "${!variable:-}" ]; then
    echo "${!variable}"
  elif [ "$JOBS" -ge "$min_jobs" ]; then
    echo "$on_value"
  else
    echo "$name skipped on $JOBS cores; $variable=$on_value bash scripts/test.sh runs it." >&2
    echo 0
  fi
}

step "configure and build"
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release
cmake --build "$BUILD_DIR" -j"$JOBS"

# What the unity build's batches could hide or break: every file compiles on
# its own, and each target's batched files compile as one unit, so no future
# batching puts two clashing files together (scripts/check-sources.py, the
# compiler's front end with the build's own flags). It takes about as much
# processor time as a cold build, so below eight processors it is left to an
# explicit ORLEK_SOURCE_CHECK=1 (ORLEK_SOURCE_CHECK=0 skips it anywhere).
SOURCE_CHECK="$(optional_step ORLEK_SOURCE_CHECK 8 1 "Source checks")"
if [ "$SOURCE_CHECK" != 0 ]; then
  step "source checks"
  python3 scripts/check-sources.py "$BUILD_DIR" all -j "$JOBS"
fi

# Whatever the tests and the programs they run make in a temporary folder goes
# into one of the run's own ($TMPDIR, which the framework's temporary files, the
# tests' folders and mktemp follow), so the run leaves nothing in the system's
# temporary folders. What still turns up there after a step was written past
# $TMPDIR, at a fixed path, and fails the run: in /var/tmp, where nothing follows
# $TMPDIR, any name beginning with "orlek" in any case; in /tmp the names that
# only fixed paths give ("Orlek..." as the product's lock and files are named),
# since the lower-case "orlek-..." folders there come from test programs that
# other people run by hand on the same machine, without a $TMPDIR of their own.
TEST_TMPDIR="$(realpath "$BUILD_DIR")/test-tmp"
rm -rf "$TEST_TMPDIR"
mkdir -p "$TEST_TMPDIR"
export TMPDIR="$TEST_TMPDIR"
ours_in_system_tmp() {
  { find /var/tmp -mindepth 1 -maxdepth 1 -iname 'orlek*'
    find /tmp -mindepth 1 -maxdepth 1 -name 'Orlek*'; } 2>/dev/null | LC_ALL=C sort
}
system_tmp_before="$(ours_in_system_tmp)"
check_system_tmp() { # what ran
  local left
  left="$(LC_ALL=C comm -13 <(printf '%s\n' "$system_tmp_before") <(ours_in_system_tmp) | sed '/^$/d')"
  if [ -n "$left" ]; then
    echo "$1 left these in the system's temporary folders, outside the run's own ($TEST_TMPDIR):" >&2
    printf '%s\n' "$left" | sed 's/^/  /' >&2
    exit 1
  fi
}

# Every test program with tests that need a display, run against one that does
# not exist: each such test fails saying so, and no program ends by a signal.
step "no-display check"
bash scripts/check-no-display.sh "$BUILD_DIR" "$JOBS"
check_system_tmp "The no-display check"

# One virtual display per parallel test (scripts/ctest-displays.sh).
step "CTest"
CTEST_REPORT="$(realpath "$BUILD_DIR")/ctest-junit.xml"
rm -f "$CTEST_REPORT"
ctest_status=0
bash scripts/ctest-displays.sh "$BUILD_DIR" "$JOBS" --output-on-failure --timeout 900 \
  --output-junit "$CTEST_REPORT" || ctest_status=$?
# Whatever failed, the report says whether every test program took part.
python3 scripts/check-test-coverage.py ctest "$BUILD_DIR" "$CTEST_REPORT"
[ "$ctest_status" -eq 0 ] || exit "$ctest_status"
check_system_tmp "CTest"

# What each self-test suite's registry queues, written by the registry's
# listing tests, so that each suite is checked for every case after its run.
LISTING_DIR="$(realpath "$BUILD_DIR")/selftest-listing"
rm -rf "$LISTING_DIR"
mkdir -p "$LISTING_DIR"
ORLEK_SELFTEST_LISTING_DIR="$LISTING_DIR" xvfb-run -a "$BUILD_DIR/tests/orlek_selftest_tests" \
  --gtest_filter='LoudnessTestRegistryTest.QueuesTheWholeSuiteInOrder:LoudnessARATestRegistryTest.QueuesThePluginSuiteInOrder' \
  > "$LISTING_DIR/listing.log" 2>&1 || { cat "$LISTING_DIR/listing.log" >&2; exit 1; }

# The application's own self-test suite, in the folder its fixtures are
# generated into, with a worker thread per two processors of the run (two at
# least: many cases spend their time waiting for loads and the message thread).
SELFTEST_THREADS=$(( (JOBS + 1) / 2 ))
[ "$SELFTEST_THREADS" -ge 2 ] || SELFTEST_THREADS=2
step "application self-tests"
bash scripts/selftest.sh "$BUILD_DIR/app/OrlekGainwright" "$BUILD_DIR/selftest-run" \
  "--test-thread-count=$SELFTEST_THREADS"
python3 scripts/check-test-coverage.py selftest "$LISTING_DIR/application-suite.txt" \
  "$BUILD_DIR/selftest-run/selftest-junit.xml"

# The plug-in edition's suite (its processor, editor and ARA side, without a
# host), in a folder of its own so that the two reports stand side by side.
step "plug-in self-tests"
bash scripts/selftest.sh "$BUILD_DIR/plugin/OrlekGainwrightPluginSelfTest" "$BUILD_DIR/selftest-plugin-run" \
  "--test-thread-count=$SELFTEST_THREADS"
python3 scripts/check-test-coverage.py selftest "$LISTING_DIR/plugin-suite.txt" \
  "$BUILD_DIR/selftest-plugin-run/selftest-junit.xml"

# The ThreadSanitizer build (build-tsan/, JUCE instrumented too) and, under it,
# the tests of the subsystems that own threads, the self-test suite and the ARA
# cases. It compiles everything again and runs many times slower: about an hour
# and a half on eight cores, beside the forty minutes of everything above, so a
# run's hour and a half holds it only from sixteen cores up. Below that it is
# left to an explicit ORLEK_TSAN_RUN=1 (ORLEK_TSAN_RUN=0 skips it anywhere).
TSAN_RUN="$(optional_step ORLEK_TSAN_RUN 16 1 "ThreadSanitizer step")"
if [ "$TSAN_RUN" != 0 ]; then
  step "ThreadSanitizer"
  bash scripts/tsan.sh
fi

# The fuzz programs briefly (ORLEK_FUZZ_SECONDS per target, 0 to skip) where
# clang and libFuzzer are installed; the replay of their corpus ran above.
# The sanitiser build behind them compiles everything again with clang, which
# on a machine of fewer than four cores would double the run: there it is left
# to an explicit ORLEK_FUZZ_SECONDS.
FUZZ_SECONDS="$(optional_step ORLEK_FUZZ_SECONDS 4 30 "Fuzz programs")"
if [ "$FUZZ_SECONDS" != 0 ] && bash scripts/fuzz.sh --available; then
  step "fuzz programs"
  bash scripts/fuzz.sh "$FUZZ_SECONDS"
fi

check_system_tmp "The test run"
