#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the main program.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

BUILD_DIR="${ORLEK_BUILD_DIR:-build}"
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release
cmake --build "$BUILD_DIR" -j"$(nproc)"

# The standalone application is not built yet: this builds the measurement
# libraries, the tests and the benchmarks, and runs the measurement benchmark
# briefly so there is something to see.
echo "The standalone application does not exist yet; built the libraries, the plug-in (VST3, LV2), the tests and the benchmarks in $BUILD_DIR."
"$BUILD_DIR/bench/orlek_measurement_bench" --benchmark_filter='Core|Reference' --benchmark_min_time=0.1
