#!/usr/bin/env bash
# Runs every test program that has tests needing a display against a display
# that does not exist, and fails if one of them ends by a signal.
#
#   scripts/check-no-display.sh BUILD_DIR [JOBS]
#
# Without a display the framework ends a program that opens a window or an
# OpenGL context with a segmentation fault, taking every later test of the
# program with it; so each test that needs one asks first
# (tests/support/DisplayRequired.h) and fails saying what is missing. Here
# those tests fail, as they should, and the programs end with a status of
# their own; a program killed by a signal (or one that does not end) names the
# test that did not ask. The programs are the ones tests/CMakeLists.txt lists
# in BUILD_DIR/display-test-binaries.txt; JOBS of them run at once.
set -euo pipefail

if [ $# -lt 1 ]; then
  echo "usage: $0 BUILD_DIR [JOBS]" >&2
  exit 2
fi
build_dir="$(realpath "$1")"
jobs="${2:-$(nproc)}"
limit="${ORLEK_NO_DISPLAY_TIMEOUT:-300}"

listing="$build_dir/display-test-binaries.txt"
if [ ! -s "$listing" ]; then
  echo "$0: no list of the test programs that need a display at $listing (configure and build first)" >&2
  exit 2
fi
mapfile -t programs < <(sed '/^$/d' "$listing")

# A display number no server has: neither its socket (in the file system or
# the abstract namespace) nor its lock file exists.
number=4000
while [ -e "/tmp/.X11-unix/X$number" ] || [ -e "/tmp/.X$number-lock" ] ||
      grep -q "@/tmp/.X11-unix/X$number\$" /proc/net/unix 2>/dev/null; do
  number=$((number + 1))
done

work="$(mktemp -d "${TMPDIR:-/tmp}/orlek-no-display-XXXXXX")"
trap 'rm -rf "$work"' EXIT

# As CTest runs them (tests/CMakeLists.txt): a home of their own in the build
# tree, and no display handed out by CTest.
run_one() { # index program
  local index="$1" program="$2" status=0 started=$SECONDS
  (
    cd "$work"
    export ORLEK_TEST_HOME="$build_dir/test-home" DISPLAY=":$number"
    unset XAUTHORITY WAYLAND_DISPLAY CTEST_RESOURCE_GROUP_0_DISPLAYS
    exec timeout --kill-after=10 "$limit" "$program"
  ) > "$work/$index.log" 2>&1 || status=$?
  echo "$status $((SECONDS - started))" > "$work/$index.status"
}

start=$SECONDS
running=0
for i in "${!programs[@]}"; do
  if [ ! -x "${programs[$i]}" ]; then
    echo "$0: no program at ${programs[$i]} (build it first)" >&2
    exit 2
  fi
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  run_one "$i" "${programs[$i]}" &
  running=$((running + 1))
done
wait

failed=0
times=""
for i in "${!programs[@]}"; do
  read -r status took < "$work/$i.status"
  name="$(basename "${programs[$i]}")"
  times+=" ${name#orlek_} ${took} s,"
  if [ "$status" -eq 124 ]; then
    why="did not end within $limit s"
  elif [ "$status" -gt 128 ]; then
    why="ended by signal $((status - 128)) ($(kill -l "$((status - 128))" 2>/dev/null || echo '?'))"
  else
    continue
  fi
  failed=1
  last_test="$(grep -a '^\[ RUN      \]' "$work/$i.log" | tail -n 1 | sed 's/^\[ RUN      \] //')"
  echo "$name without a display $why, in ${last_test:-no test}; the end of its output:" >&2
  tail -n 15 "$work/$i.log" | sed 's/^/  /' >&2
done

if [ "$failed" -ne 0 ]; then
  echo "A test that opens a window or an OpenGL context must check for a display first (tests/support/DisplayRequired.h)." >&2
  exit 1
fi
echo "No-display check: ${#programs[@]} test programs ended with a status of their own on display :$number ($((SECONDS - start)) s, $jobs at once:${times%,})."
