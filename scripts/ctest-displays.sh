#!/usr/bin/env bash
# Runs CTest in a build folder with one virtual display per parallel test.
#
#   scripts/ctest-displays.sh BUILD_DIR JOBS [more ctest arguments...]
#
# Every test asks CTest for one "displays" resource; this script starts JOBS
# Xvfb servers and hands CTest a resource file naming them, so no two test
# programs ever share a display. On a shared one, a window another program
# opens takes the focus, and the framework closes a menu or popup whose
# program loses the focus; a test of that menu then fails for nothing it did.
# The servers are stopped when CTest ends, whatever its outcome.
set -euo pipefail

if [ $# -lt 2 ]; then
  echo "usage: $0 BUILD_DIR JOBS [ctest arguments...]" >&2
  exit 2
fi
build_dir="$(realpath "$1")"
jobs="$2"
shift 2

work="$(mktemp -d "${TMPDIR:-/tmp}/orlek-displays-XXXXXX")"
server_pids=()
stop_servers() {
  for pid in "${server_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${server_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap stop_servers EXIT

# Xvfb picks a free display number itself and writes it to the given
# descriptor once it accepts connections; local connections only.
displays=()
for ((i = 0; i < jobs; i++)); do
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset \
    3> "$work/display-$i" > "$work/xvfb-$i.log" 2>&1 &
  server_pids+=("$!")
done
for ((i = 0; i < jobs; i++)); do
  for ((wait_tenths = 0; wait_tenths < 300; wait_tenths++)); do
    [ -s "$work/display-$i" ] && break
    if ! kill -0 "${server_pids[$i]}" 2>/dev/null; then
      echo "$0: a virtual display did not start:" >&2
      cat "$work/xvfb-$i.log" >&2
      exit 1
    fi
    sleep 0.1
  done
  number="$(tr -dc '0-9' < "$work/display-$i")"
  if [ -z "$number" ]; then
    echo "$0: a virtual display did not answer within 30 s" >&2
    exit 1
  fi
  displays+=("$number")
done

spec="$work/resources.json"
{
  printf '{ "version": { "major": 1, "minor": 0 }, "local": [ { "displays": ['
  separator=""
  for number in "${displays[@]}"; do
    printf '%s { "id": "d%s", "slots": 1 }' "$separator" "$number"
    separator=","
  done
  printf ' ] } ] }\n'
} > "$spec"

# A program started outside CTest's allocation still finds a display.
export DISPLAY=":${displays[0]}"
unset XAUTHORITY

# The software OpenGL driver without rasteriser threads (scripts/software-opengl.sh).
source "$(dirname "${BASH_SOURCE[0]}")/software-opengl.sh"

status=0
(cd "$build_dir" && ctest -j"$jobs" --resource-spec-file "$spec" "$@") || status=$?
exit "$status"
