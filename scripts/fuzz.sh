#!/usr/bin/env bash
# Builds the libFuzzer programs of tests/fuzz with clang and the address and
# undefined-behaviour sanitisers (in build-fuzz/) and runs each over a copy of the
# saved corpus plus the reproducers of earlier findings.
#
#   scripts/fuzz.sh [seconds per target] [target ...]   (default: 30 s, every target)
#   scripts/fuzz.sh --available                         (exit 0 when clang and libFuzzer are installed)
#
# Targets: state statefile snapshotfile preset theme settings araarchive. New inputs collect in
# build-fuzz/fuzz-work/corpus/<target>, findings in build-fuzz/fuzz-work/findings.
set -euo pipefail
cd "$(dirname "$0")/.."

FUZZER_LIB="$(clang++-14 -print-file-name=libclang_rt.fuzzer-x86_64.a 2>/dev/null || true)"
if [ "${1:-}" = "--available" ]; then
  command -v clang++-14 >/dev/null && [ -f "$FUZZER_LIB" ]
  exit
fi
if ! command -v clang++-14 >/dev/null || [ ! -f "$FUZZER_LIB" ]; then
  echo "fuzz.sh: needs clang-14 and libclang-rt-14-dev (apt-get install clang-14 libclang-rt-14-dev)" >&2
  exit 2
fi

SECONDS_PER_TARGET="${1:-30}"
[ $# -gt 0 ] && shift
TARGETS=("$@")
[ ${#TARGETS[@]} -eq 0 ] && TARGETS=(state statefile snapshotfile preset theme settings araarchive)

BUILD_DIR="${ORLEK_FUZZ_BUILD_DIR:-build-fuzz}"
# Each file compiles on its own (no unity batches): a file that does not
# include what it uses fails here even where the batched build passes.
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DORLEK_FUZZ=ON -DORLEK_BUILD_TESTS=OFF -DORLEK_BUILD_BENCH=OFF -DORLEK_UNITY=OFF >/dev/null
cmake --build "$BUILD_DIR" -j"${ORLEK_FUZZ_JOBS:-$(nproc)}" --target "${TARGETS[@]/#/orlek_fuzz_}"

WORK="$BUILD_DIR/fuzz-work"
mkdir -p "$WORK/home/.config" "$WORK/findings" "$WORK/logs"
export HOME="$PWD/$WORK/home" XDG_CONFIG_HOME="$PWD/$WORK/home/.config"

failed=()
for target in "${TARGETS[@]}"; do
  corpus="$WORK/corpus/$target"
  mkdir -p "$corpus"
  cp -n tests/fuzz/corpus/"$target"/* "$corpus"/
  log="$WORK/logs/$target.log"
  echo "fuzz: $target for ${SECONDS_PER_TARGET} s"
  if ! "$BUILD_DIR/tests/fuzz/orlek_fuzz_$target" -max_total_time="$SECONDS_PER_TARGET" -timeout=10 \
         -rss_limit_mb=4096 -max_len=65536 -print_final_stats=1 \
         -artifact_prefix="$WORK/findings/$target-" "$corpus" "tests/fuzz/reproducers/$target" >"$log" 2>&1; then
    failed+=("$target")
    tail -n 40 "$log" >&2
  fi
  runs="$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | grep -o '[0-9]*$' || echo '?')"
  cov="$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 | grep -o '[0-9]*$' || echo '?')"
  echo "fuzz: $target: $runs executions, coverage $cov edges, corpus $(ls "$corpus" | wc -l) inputs"
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: findings in ${failed[*]} (inputs in $WORK/findings)" >&2
  exit 1
fi
