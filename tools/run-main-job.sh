#!/usr/bin/env bash
# The main job: writes the synthesised demo kit into the folder where the
# program looks for kits, then starts the standalone program with it; on a
# machine without a display it renders a demo groove offline through the same
# processor instead. It also writes and lists a small sample store and kit
# file through the program's own readers.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
out="$build/main-job"
mkdir -p "$out"

tool="$build/tools/tavu-fixtures"
"$tool" store "$out/Demo.hsamples"
"$tool" list "$out/Demo.hsamples" | tail -n 3
"$tool" kit "$out/Demo.hkit"
"$tool" list "$out/Demo.hkit" | tail -n 3
"$tool" load "$out/Demo.hsamples"

data="${XDG_DATA_HOME:-$HOME/.local/share}"
kits="$data/Halvek/Tavu Drums/Kits"
"$build/tools/tavu-demo-kit" "$kits" "$out/Demo Groove.mid"
kit="$kits/Tavu Demo/Tavu Demo.json"

standalone=$(find "$build/standalone" -type f -name "Tavu Drums" -perm -u+x 2>/dev/null | head -n 1 || true)
if [ -n "${DISPLAY:-}" ] && [ -n "$standalone" ]; then
  # The demo's own settings file names the demo kit as the last kit, so the
  # program opens with it; the user's settings stay untouched.
  config="$out/config.xml"
  printf '<?xml version="1.0" encoding="UTF-8"?>\n<APPCONFIG lastKit="%s"/>\n' "$kit" > "$config"
  echo "starting $standalone with $kit"
  HALVEK_DRUMS_APP_CONFIG="$config" exec "$standalone"
fi

echo "no display: rendering the demo groove offline"
"$build/tools/tavu-render" "$kit" "$out/Demo Groove.mid" "$out/Demo Groove.wav"
