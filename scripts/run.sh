#!/usr/bin/env bash
# Installs what is missing, builds everything and starts the standalone
# application "Orlek Gainwright" (arguments are passed on, e.g. --help).
# Without a display it says so, starts the application under xvfb-run, and ends
# it cleanly (as a log-out would) once its window is up, so the command returns.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

BUILD_DIR="${ORLEK_BUILD_DIR:-build}"
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release
cmake --build "$BUILD_DIR" -j"$(nproc)"

APP="$BUILD_DIR/app/OrlekGainwright"

if [ -n "${DISPLAY:-}" ] && xwininfo -root >/dev/null 2>&1; then
  exec "$APP" "$@"
fi

echo "No display: starting Orlek Gainwright under xvfb-run and ending it once its window is up."
xvfb-run -a -s "-screen 0 1920x1080x24" bash -c '
  app="$1"; shift
  start=$(date +%s%N)
  "$app" "$@" &
  pid=$!
  for _ in $(seq 1 3000); do
    if ! kill -0 "$pid" 2>/dev/null; then
      wait "$pid"; exit $?            # the command line ended the run by itself
    fi
    if xwininfo -root -tree 2>/dev/null | grep -q "\"Orlek Gainwright\""; then
      echo "The window is up after $(( ($(date +%s%N) - start) / 1000000 )) ms; ending the application."
      kill -TERM "$pid"
      wait "$pid"; exit $?
    fi
    sleep 0.02
  done
  echo "The window did not appear within 60 s." >&2
  kill -TERM "$pid"; wait "$pid" || true
  exit 1
' run-headless "$APP" "$@"
