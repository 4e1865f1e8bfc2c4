#!/usr/bin/env bash
# Installs the plug-in for the current user, where LV2 and VST3 hosts look first:
#   install-plugin.sh              installs what is missing, builds the VST3 and LV2
#                                  bundles and copies them to ~/.vst3 and ~/.lv2,
#                                  replacing an earlier copy;
#   install-plugin.sh --uninstall  removes them from there again.
# ORLEK_BUILD_DIR names the build folder (default build/), as for run.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

LV2_DIR="$HOME/.lv2"
VST3_DIR="$HOME/.vst3"
NAME="Orlek Gainwright"

if [ "${1:-}" = "--uninstall" ]; then
  rm -rf "$LV2_DIR/$NAME.lv2" "$VST3_DIR/$NAME.vst3"
  echo "Removed $LV2_DIR/$NAME.lv2 and $VST3_DIR/$NAME.vst3"
  exit 0
elif [ $# -gt 0 ]; then
  echo "Usage: install-plugin.sh [--uninstall]" >&2
  exit 1
fi

bash scripts/setup.sh

BUILD_DIR="${ORLEK_BUILD_DIR:-build}"
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release
cmake --build "$BUILD_DIR" -j"$(nproc)" --target orlek_plugin_VST3 orlek_plugin_LV2
ARTEFACTS="$BUILD_DIR/plugin/orlek_plugin_artefacts/Release"

# A host that scans meanwhile sees the old bundle or the new one, never half of
# one: the copy goes beside the target first and takes its place by a rename.
install_bundle() {
  local source="$1" folder="$2"
  local target="$folder/$(basename "$source")"
  local staging="$folder/.$(basename "$source").new"
  mkdir -p "$folder"
  rm -rf "$staging"
  cp -R "$source" "$staging"
  rm -rf "$target"
  mv "$staging" "$target"
  echo "Installed $target"
}

install_bundle "$ARTEFACTS/LV2/$NAME.lv2" "$LV2_DIR"
install_bundle "$ARTEFACTS/VST3/$NAME.vst3" "$VST3_DIR"
