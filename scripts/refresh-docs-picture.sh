#!/usr/bin/env bash
# Refreshes docs/interface.png, the README's picture of the interface: the real
# application window as the X server shows it, on the Leveling page with a
# programme playing through a dummy JACK server, dark, at 100 %, as the
# application tests' page test leaves it in build/screens/. Run after a change
# to the interface.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${ORLEK_BUILD_DIR:-build}"
cmake --build "$BUILD_DIR" --target orlek_app orlek_app_tests -j"$(nproc)"
mkdir -p "$BUILD_DIR/test-home"
ORLEK_TEST_HOME="$(realpath "$BUILD_DIR/test-home")" xvfb-run -a -s "-screen 0 1920x1080x24" \
  "$BUILD_DIR/tests/orlek_app_tests" \
  --gtest_filter='LoudnessStandalonePages.EveryPageDrawsItsThemeWithAProgrammePlaying'
cp "$BUILD_DIR/screens/app-leveling-playing.png" docs/interface.png
echo "docs/interface.png refreshed"
