#!/usr/bin/env bash
# Builds the plug-in edition's self-test program with clang and the address and
# undefined-behaviour sanitisers (in build-asan/, with the fuzzing build's
# flags, JUCE included) and runs plug-in self-test cases under it, one program
# run each. Any report of either sanitiser fails the run; a report of the
# undefined-behaviour sanitiser also ends its program.
#
#   scripts/asan.sh --ara-archives   the ARA cases that read hand-made, damaged and
#                                    trailing-byte archives and records
#   scripts/asan.sh CASE...          these cases (as the program's --test-substr takes them)
#
# ORLEK_ASAN_BUILD_DIR and ORLEK_ASAN_JOBS override the build folder and the jobs
# (all cores); the reports of a run are in <build folder>/asan-reports/.
# Needs clang-14 and libclang-rt-14-dev, as scripts/fuzz.sh does.
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v clang++-14 >/dev/null; then
  echo "asan.sh: needs clang-14 and libclang-rt-14-dev (apt-get install clang-14 libclang-rt-14-dev)" >&2
  exit 2
fi

ARA_ARCHIVE_CASES=(
  "AudioSource archive identity+parameter safe-drop"
  "Archive record trailing bytes and analysis"
)
if [ $# -eq 0 ]; then
  echo "usage: $0 --ara-archives | CASE..." >&2
  exit 2
elif [ "$1" = "--ara-archives" ]; then
  CASES=("${ARA_ARCHIVE_CASES[@]}")
else
  CASES=("$@")
fi

BUILD_DIR="${ORLEK_ASAN_BUILD_DIR:-build-asan}"
JOBS="${ORLEK_ASAN_JOBS:-$(nproc)}"

start=$(date +%s)
# Each file compiles on its own (no unity batches): a file that does not
# include what it uses fails here even where the batched build passes.
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DORLEK_FUZZ=ON -DORLEK_BUILD_TESTS=OFF -DORLEK_BUILD_BENCH=OFF -DORLEK_UNITY=OFF >/dev/null
cmake --build "$BUILD_DIR" -j"$JOBS" --target orlek_plugin_selftest
built=$(date +%s)

# The suite's audio fixtures, from their generator (plain C++, no sanitisers:
# the test programs' build is off here).
runs="$PWD/$BUILD_DIR/selftest-plugin-asan"
fixtures="$runs/fixtures"
if [ ! -f "$fixtures/test/ara-drum-loop-130bpm-stereo.wav" ]; then
  mkdir -p "$fixtures"
  clang++-14 -std=c++17 -O2 tests/selftest/fixtures/SelfTestFixtureGenerator.cpp -o "$BUILD_DIR/orlek_selftest_fixtures"
  "$BUILD_DIR/orlek_selftest_fixtures" "$fixtures"
fi

REPORTS="$PWD/$BUILD_DIR/asan-reports"
rm -rf "$REPORTS"
mkdir -p "$REPORTS"
# Reports go to files (one per process, report.<pid>), so a program whose output
# the suite swallows is caught too. Leaks are not looked for: the program ends
# with the framework's and the display libraries' singletons alive.
export ASAN_OPTIONS="log_path=$REPORTS/report detect_leaks=0 allocator_may_return_null=1 ${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="log_path=$REPORTS/report print_stacktrace=1 ${UBSAN_OPTIONS:-}"

status=0
for i in "${!CASES[@]}"; do
  folder="$runs/case-$i"
  rm -rf "$folder"
  mkdir -p "$folder"
  ln -s "$fixtures/test" "$folder/test"
  echo "asan: plug-in case \"${CASES[$i]}\""
  case_start=$(date +%s)
  ORLEK_SELFTEST_TIMEOUT="${ORLEK_SELFTEST_TIMEOUT:-3600}" \
    bash scripts/selftest.sh "$BUILD_DIR/plugin/OrlekGainwrightPluginSelfTest" "$folder" \
      "--test-substr=${CASES[$i]}" --test-thread-count=2 >"$folder/output.log" 2>&1 || {
    status=1
    cat "$folder/output.log" >&2
  }
  grep -a -h -E '^TEST (PASS|FAIL|CRASH)' "$folder/selftest-junit.xml.log" 2>/dev/null || true
  echo "asan: $(( $(date +%s) - case_start )) s"
done

end=$(date +%s)

reports=("$REPORTS"/report.*)
if [ -e "${reports[0]}" ]; then
  echo "asan: the sanitisers reported in ${#reports[@]} process(es):" >&2
  for report in "${reports[@]}"; do
    echo "---- $report" >&2
    head -n 60 "$report" >&2
  done
  status=1
fi

echo "asan: build $((built - start)) s, cases $((end - built)) s"
exit "$status"
