#!/usr/bin/env bash
# The main job: writes the product's two factory kits into the folder where the
# program looks for kits, then starts the standalone program, which opens on a
# factory kit's page; on a machine without a display it renders the demo groove
# offline through the same processor instead. It also writes and lists a small
# sample store and kit file through the program's own readers.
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

# The factory kits go where the program looks for them: "TAVU_DRUMS_KITS" when it is an absolute path, else
# "Halvek/Tavu Drums/Kits" in the user's data folder. At its first start the program opens on "DorvGroove".
data="$HOME/.local/share"
case "${XDG_DATA_HOME:-}" in /*) data=$XDG_DATA_HOME ;; esac
kits="$data/Halvek/Tavu Drums/Kits"
case "${TAVU_DRUMS_KITS:-}" in /*) kits=$TAVU_DRUMS_KITS ;; esac
"$build/tools/tavu-factory-kits" "$kits" "$out/Demo Groove.mid"

standalone=$(find "$build/standalone" -type f -name "Tavu Drums" -perm -u+x 2>/dev/null | head -n 1 || true)
if [ -n "${DISPLAY:-}" ] && [ -n "$standalone" ]; then
  echo "starting $standalone"
  exec "$standalone"
fi

echo "no display: rendering the demo groove offline with DorvGrande"
"$build/tools/tavu-render" "$kits/DorvGrande.hkit" "$out/Demo Groove.mid" "$out/Demo Groove.wav"
