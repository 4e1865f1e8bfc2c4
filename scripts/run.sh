#!/usr/bin/env bash
# Installs what is missing, builds, and then:
#   run.sh FILE      levels the audio file through capture mode (no video): writes
#                    FILE's name + "-leveled.wav" and "-leveled.csv" (measurements)
#                    into the working directory and prints where they are, with the
#                    input's and output's integrated loudness and true peak;
#   run.sh           with a display, starts the standalone application "Orlek
#                    Gainwright"; without one, levels a generated demo programme
#                    (orlek-demo-programme.wav in the working directory) the same way;
#   run.sh --OPTION  starts the application with the options (e.g. --help); without
#                    a display under xvfb-run, ended cleanly once its window is up.
set -euo pipefail
CALLER_DIR="$PWD"
cd "$(dirname "$0")/.."

has_display() {
  [ -n "${DISPLAY:-}" ] && xwininfo -root >/dev/null 2>&1
}

INPUT=""
if [ $# -ge 1 ] && [ "${1#-}" = "$1" ]; then
  INPUT="$1"
  case "$INPUT" in /*) ;; *) INPUT="$CALLER_DIR/$INPUT" ;; esac
  if [ ! -f "$INPUT" ]; then
    echo "No such audio file: $1" >&2
    exit 1
  fi
elif [ $# -eq 0 ] && ! has_display; then
  INPUT="DEMO"
fi

bash scripts/setup.sh

BUILD_DIR="${ORLEK_BUILD_DIR:-build}"
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release
if [ -n "$INPUT" ]; then
  cmake --build "$BUILD_DIR" -j"$(nproc)" --target orlek_app orlek_file_check
else
  cmake --build "$BUILD_DIR" -j"$(nproc)"
fi

APP="$(cd "$BUILD_DIR" && pwd)/app/OrlekGainwright"
CHECK="$(cd "$BUILD_DIR" && pwd)/tools/orlek-file-check"

if [ -n "$INPUT" ]; then
  cd "$CALLER_DIR"
  if [ "$INPUT" = "DEMO" ]; then
    echo "No display and no file: leveling a generated demo programme."
    INPUT="$CALLER_DIR/orlek-demo-programme.wav"
    "$CHECK" demo "$INPUT"
  fi
  base="$(basename "$INPUT")"
  base="${base%.*}"
  OUT="$CALLER_DIR/$base-leveled.wav"
  CSV="$CALLER_DIR/$base-leveled.csv"

  "$APP" --capture --novideo "--inputPath=$INPUT" "--outputPath=$OUT" "--measurementsPath=$CSV"

  echo "Leveled audio: $OUT"
  echo "Measurements:  $CSV"
  echo "Input:  $("$CHECK" measure "$INPUT" | sed 's/^.*: //')"
  echo "Output: $("$CHECK" measure "$OUT" | sed 's/^.*: //')"
  exit 0
fi

if has_display; then
  exec "$APP" "$@"
fi

echo "No display: starting Orlek Gainwright under xvfb-run and ending it once its window is up."
# The virtual display draws through software OpenGL: no rasteriser threads.
source scripts/software-opengl.sh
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
