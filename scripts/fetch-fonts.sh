#!/usr/bin/env bash
# Puts the interface's fonts into resources/fonts/ (kept out of git), where the
# build embeds them: IBM Plex Mono Medium and Audiowide from the npm registry at
# pinned versions whose tarballs must match their SHA-256, converted from WOFF2
# to TrueType; Material Icons from Debian's package. Idempotent. When a font
# cannot be had it says so and goes on: the build then falls back to the
# system's default faces.
set -uo pipefail
cd "$(dirname "$0")/.."

FONT_DIR=resources/fonts
mkdir -p "$FONT_DIR"

# package@version | SHA-256 of the tarball | member in the tarball | output file
FONTS=(
  "@ibm/plex-mono@2.5.0|55b5ffcfcd5e9db36ef2070b2b07a573434ca02c6f3be2b921c0b88fff29acad|package/fonts/complete/woff2/IBMPlexMono-Medium.woff2|IBMPlexMono-Medium.ttf"
  "@fontsource/audiowide@5.3.0|d3aeff4a87b2c1370516b0820d88fc94f7a992aed4f5dfca5338c054df3dc10c|package/files/audiowide-latin-400-normal.woff2|Audiowide-Regular.ttf"
)

fetch_npm_font() {
  local spec="$1" sha="$2" member="$3" output="$4"
  local work
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' RETURN

  if ! (cd "$work" && npm pack --silent --cache "$work/npm-cache" "$spec" >/dev/null 2>&1); then
    echo "fonts: could not fetch $spec from the npm registry; $output falls back to a system face" >&2
    return 1
  fi

  local tarball
  tarball="$(ls "$work"/*.tgz)"
  if ! echo "$sha  $tarball" | sha256sum -c --status; then
    echo "fonts: $spec does not match its pinned checksum; not used" >&2
    return 1
  fi

  tar -xzf "$tarball" -C "$work" "$member" || return 1
  woff2_decompress "$work/$member" >/dev/null || return 1
  mv "$work/${member%.woff2}.ttf" "$FONT_DIR/$output"
  echo "fonts: $output from $spec"
}

for entry in "${FONTS[@]}"; do
  IFS='|' read -r spec sha member output <<< "$entry"
  [ -s "$FONT_DIR/$output" ] || fetch_npm_font "$spec" "$sha" "$member" "$output" || true
done

ICONS=/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf
if [ ! -s "$FONT_DIR/MaterialIcons-Regular.ttf" ]; then
  if [ -s "$ICONS" ]; then
    cp "$ICONS" "$FONT_DIR/MaterialIcons-Regular.ttf"
    echo "fonts: MaterialIcons-Regular.ttf from fonts-material-design-icons-iconfont"
  else
    echo "fonts: Material Icons not installed; icon captions fall back to a system face" >&2
  fi
fi
exit 0
