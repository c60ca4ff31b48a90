#!/usr/bin/env bash
# The main job: writes a demo sample store and a demo kit file with the
# fixture tool, then lists them through the program's own readers.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
out="$build/main-job"
mkdir -p "$out"
tool="$build/tools/tavu-fixtures"
"$tool" store "$out/Demo.hsamples"
"$tool" list "$out/Demo.hsamples"
"$tool" kit "$out/Demo.hkit"
"$tool" list "$out/Demo.hkit"
"$tool" load "$out/Demo.hsamples"
