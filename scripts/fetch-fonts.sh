#!/usr/bin/env bash
# Puts the interface's fonts into resources/fonts/ (kept out of git), where the
# build embeds them: IBM Plex Mono Medium and Audiowide from the npm registry at
# pinned versions whose tarballs must match their SHA-256, converted from WOFF2
# to TrueType; Material Icons from Debian's package. Idempotent: a font already
# there is kept. The interface draws only with these embedded faces (without
# the icon font every icon button shows a missing-glyph box), so a font that
# cannot be had is an error: the script names it, says why and exits with 1.
set -uo pipefail
cd "$(dirname "$0")/.."

FONT_DIR=resources/fonts
mkdir -p "$FONT_DIR"

# package@version | SHA-256 of the tarball | member in the tarball | output file
FONTS=(
  "@ibm/plex-mono@2.5.0|55b5ffcfcd5e9db36ef2070b2b07a573434ca02c6f3be2b921c0b88fff29acad|package/fonts/complete/woff2/IBMPlexMono-Medium.woff2|IBMPlexMono-Medium.ttf"
  "@fontsource/audiowide@5.3.0|d3aeff4a87b2c1370516b0820d88fc94f7a992aed4f5dfca5338c054df3dc10c|package/files/audiowide-latin-400-normal.woff2|Audiowide-Regular.ttf"
)

failures=()

# Moves a finished font into place through a temporary name, so an interrupted
# run never leaves a truncated font that the next run would take as present.
install_font() {
  local from="$1" output="$2"
  cp "$from" "$FONT_DIR/.$output.partial" && mv "$FONT_DIR/.$output.partial" "$FONT_DIR/$output"
}

# Fetches one font in a work folder of its own (WORK), removed by the caller.
fetch_npm_font_in() {
  local work="$1" spec="$2" sha="$3" member="$4" output="$5"

  if ! command -v npm >/dev/null 2>&1; then
    failures+=("$output: npm is not installed (scripts/setup.sh installs it)")
    return 1
  fi
  if ! command -v woff2_decompress >/dev/null 2>&1; then
    failures+=("$output: woff2_decompress is not installed (Debian package woff2; scripts/setup.sh installs it)")
    return 1
  fi

  if ! (cd "$work" && npm pack --silent --cache "$work/npm-cache" "$spec" >/dev/null 2>"$work/npm.log"); then
    failures+=("$output: could not fetch $spec from the npm registry: $(tail -n 1 "$work/npm.log")")
    return 1
  fi

  local tarball
  tarball="$(ls "$work"/*.tgz)"
  if ! echo "$sha  $tarball" | sha256sum -c --status; then
    failures+=("$output: $spec does not match its pinned checksum; not used")
    return 1
  fi

  if ! tar -xzf "$tarball" -C "$work" "$member" || ! woff2_decompress "$work/$member" >/dev/null \
     || ! install_font "$work/${member%.woff2}.ttf" "$output"; then
    failures+=("$output: could not unpack and convert $member of $spec")
    return 1
  fi
  echo "fonts: $output from $spec"
}

fetch_npm_font() {
  local work status
  work="$(mktemp -d)"
  fetch_npm_font_in "$work" "$@"
  status=$?
  rm -rf "$work"
  return $status
}

for entry in "${FONTS[@]}"; do
  IFS='|' read -r spec sha member output <<< "$entry"
  [ -s "$FONT_DIR/$output" ] || fetch_npm_font "$spec" "$sha" "$member" "$output"
done

ICONS=/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf
if [ ! -s "$FONT_DIR/MaterialIcons-Regular.ttf" ]; then
  if [ -s "$ICONS" ] && install_font "$ICONS" MaterialIcons-Regular.ttf; then
    echo "fonts: MaterialIcons-Regular.ttf from fonts-material-design-icons-iconfont"
  else
    failures+=("MaterialIcons-Regular.ttf: $ICONS is missing (Debian package fonts-material-design-icons-iconfont; scripts/setup.sh installs it)")
  fi
fi

if [ ${#failures[@]} -gt 0 ]; then
  echo "fonts: the interface's fonts are incomplete; the build refuses to go on without them:" >&2
  for failure in "${failures[@]}"; do
    echo "  $failure" >&2
  done
  echo "fonts: fix the cause and run scripts/fetch-fonts.sh again, or copy the fonts into $FONT_DIR/ by hand" >&2
  exit 1
fi
exit 0
