#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the application need,
# then fetches the interface's fonts.
# Idempotent: asks dpkg what is there, runs apt-get update once, installs only what is missing.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config ccache git
  lld # the linker of every program (cmake/OrlekLink.cmake), several times faster than the default
  juce-modules-source
  libgtest-dev libgmock-dev libbenchmark-dev
  libboost1.74-dev
  libflac-dev libvorbis-dev libogg-dev libpng-dev libjpeg-dev zlib1g-dev
  libsoxr-dev libopusfile-dev libopusenc-dev libsqlite3-dev
  libfreetype-dev libfontconfig1-dev libasound2-dev libcurl4-openssl-dev
  libx11-dev libxtst-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev libgl1-mesa-dev
  xvfb xauth x11-utils libgl1-mesa-dri # the OpenGL pipeline under the virtual display (Mesa llvmpipe)
  woff2 fonts-material-design-icons-iconfont
  libebur128-dev
  libexpat1-dev
  libssl-dev # the update tests' local TLS server
  ffmpeg # the benchmarks' side-by-side runs (and the capture mode's encoder)
  libjack-jackd2-dev # the standalone application's JACK devices, beside ALSA
  jackd2 # the JACK test runs a dummy server of its own
  lv2-dev sordi # lv2_validate over the built LV2 bundle
  liblilv-dev lilv-utils # the tests' own LV2 host; lv2info
  python3 # the test run's checks that no test program or self-test case was left out
  strace # the capture tests see from outside that a start without DISPLAY asks no X server
)

# npm fetches two of the fonts; a Node installation of its own may already bring it.
if ! command -v npm >/dev/null 2>&1; then
  PACKAGES+=(npm)
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  echo "Installing: ${missing[*]}"
  # jackd2 asks whether to raise the real-time limits of the audio group; the
  # build machine keeps its limits as they are, so the answer is preset.
  echo "jackd2 jackd/tweak_rt_limits boolean false" | $SUDO debconf-set-selections
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The interface's fonts, embedded by the build (resources/fonts/, not in git);
# a font that cannot be had ends the set-up with the script's message.
bash "$(dirname "$0")/fetch-fonts.sh"
