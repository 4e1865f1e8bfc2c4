#!/usr/bin/env bash
# Refreshes docs/interface.png, the README's picture of the interface: the
# Leveling page with a programme playing, dark, at 100 %, as the editor tests'
# screen writer leaves it in build/screens/. Run after a change to the interface.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${ORLEK_BUILD_DIR:-build}"
cmake --build "$BUILD_DIR" --target orlek_editor_tests -j"$(nproc)"
mkdir -p "$BUILD_DIR/test-home"
ORLEK_TEST_HOME="$(realpath "$BUILD_DIR/test-home")" xvfb-run -a -s "-screen 0 2560x1440x24" \
  "$BUILD_DIR/tests/orlek_editor_tests" \
  --gtest_filter='LoudnessGuiPagesScreens.LevelingLoudnessAndLimiterLightAndDark'
cp "$BUILD_DIR/screens/page-leveling-dark.png" docs/interface.png
echo "docs/interface.png refreshed"
