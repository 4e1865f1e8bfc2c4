#!/usr/bin/env bash
# Installs what is missing, builds everything (application, libraries, tests and
# benchmarks) and runs every test. Benchmarks are built but not run.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

BUILD_DIR="${ORLEK_BUILD_DIR:-build}"
JOBS="$(nproc)"
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release
cmake --build "$BUILD_DIR" -j"$JOBS"

# A virtual display for the tests that need one; the rest ignore it.
(cd "$BUILD_DIR" && xvfb-run -a -s "-screen 0 1920x1080x24" \
  ctest --output-on-failure -j"$JOBS" --timeout 900)

# The application's own self-test suite, in the folder its fixtures are generated into.
bash scripts/selftest.sh "$BUILD_DIR/app/OrlekGainwright" "$BUILD_DIR/selftest-run"

# The plug-in edition's suite (its processor, editor and ARA side, without a
# host), in a folder of its own so that the two reports stand side by side.
bash scripts/selftest.sh "$BUILD_DIR/plugin/OrlekGainwrightPluginSelfTest" "$BUILD_DIR/selftest-plugin-run"

# The ThreadSanitizer build (build-tsan/, JUCE instrumented too) and, under it,
# the tests of the subsystems that own threads and the self-test suite. It
# compiles everything again and runs several times slower, which on a machine of
# fewer than four cores would overrun the run's budget: there it is left to an
# explicit ORLEK_TSAN_RUN=1 (ORLEK_TSAN_RUN=0 skips it anywhere).
if [ -n "${ORLEK_TSAN_RUN:-}" ]; then
  TSAN_RUN="$ORLEK_TSAN_RUN"
elif [ "$JOBS" -ge 4 ]; then
  TSAN_RUN=1
else
  TSAN_RUN=0
  echo "ThreadSanitizer step skipped on $JOBS cores; ORLEK_TSAN_RUN=1 bash scripts/test.sh runs it."
fi
if [ "$TSAN_RUN" != 0 ]; then
  bash scripts/tsan.sh
fi

# The fuzz programs briefly (ORLEK_FUZZ_SECONDS per target, 0 to skip) where
# clang and libFuzzer are installed; the replay of their corpus ran above.
# The sanitiser build behind them compiles everything again with clang, which
# on a machine of fewer than four cores would double the run: there it is left
# to an explicit ORLEK_FUZZ_SECONDS.
if [ -n "${ORLEK_FUZZ_SECONDS:-}" ]; then
  FUZZ_SECONDS="$ORLEK_FUZZ_SECONDS"
elif [ "$JOBS" -ge 4 ]; then
  FUZZ_SECONDS=30
else
  FUZZ_SECONDS=0
  echo "Fuzz programs skipped on $JOBS cores; ORLEK_FUZZ_SECONDS=30 bash scripts/test.sh runs them."
fi
if [ "$FUZZ_SECONDS" != 0 ] && bash scripts/fuzz.sh --available; then
  bash scripts/fuzz.sh "$FUZZ_SECONDS"
fi
