#!/usr/bin/env bash
# Runs a built-in self-test suite under a virtual display, in the folder that
# holds its fixtures (their files are read from "test/" there), with HOME and
# the XDG folders inside that folder. Fails when any case fails, the run
# crashes or it does not end within ORLEK_SELFTEST_TIMEOUT seconds.
#
#   scripts/selftest.sh PROGRAM FOLDER [more self-test options...]
#
# PROGRAM is the application (build/app/OrlekGainwright, the application's
# suite) or the plug-in edition's self-test program
# (build/plugin/OrlekGainwrightPluginSelfTest, the plug-in's suite); both take
# the same options. A folder without its fixtures fails at once.
#
# The JUnit report is FOLDER/selftest-junit.xml, its progress lines
# FOLDER/selftest-junit.xml.log.
set -euo pipefail

if [ $# -lt 2 ]; then
  echo "usage: $0 PROGRAM FOLDER [options...]" >&2
  exit 2
fi

program="$(realpath "$1")"
folder="$2"
shift 2

if [ ! -x "$program" ]; then
  echo "$0: no program at $program (build it first)" >&2
  exit 2
fi

mkdir -p "$folder"
folder="$(realpath "$folder")"
if [ ! -d "$folder/test" ]; then
  echo "$0: $folder/test holds no fixtures (the build generates them with orlek_selftest_fixtures)" >&2
  exit 2
fi
report="$folder/selftest-junit.xml"
# The suite draws through software OpenGL: no rasteriser threads.
source "$(dirname "${BASH_SOURCE[0]}")/software-opengl.sh"
home="$folder/selftest-home"
mkdir -p "$home"
rm -f "$report" "$report.log"

status=0
(
  cd "$folder"
  export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
         XDG_CACHE_HOME="$home/.cache" XDG_STATE_HOME="$home/.local/state"
  exec timeout --signal=KILL "${ORLEK_SELFTEST_TIMEOUT:-1800}" \
    xvfb-run -a -s "-screen 0 1920x1080x24 ${ORLEK_XVFB_EXTRA_ARGS:-}" \
    "$program" --unit-tests --test-auto-close "--test-junit-path=$report" "$@"
) || status=$?

summary="$(grep -a '^TEST SUMMARY' "$report.log" 2>/dev/null | tail -n 1 || true)"

# The plug-in edition's program ends with status 0 whatever its cases did: a
# summary that counts failures fails the run too.
failures="$(sed -n 's/.* failures=\([0-9]*\).*/\1/p' <<<"$summary")"

if [ "$status" -ne 0 ] || [ -z "$summary" ] || [ "${failures:-0}" != 0 ]; then
  echo "Self-test suite failed (exit status $status); failed or crashed cases:" >&2
  grep -a -E '^TEST (FAIL|CRASH)' "$report.log" >&2 2>/dev/null || true
  echo "Report: $report" >&2
  [ "$status" -ne 0 ] || status=1
  exit "$status"
fi

echo "$summary"
