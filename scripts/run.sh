#!/usr/bin/env bash
# Installs what is needed, builds, and runs the main job.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVU_BUILD_TESTS=OFF
if [ -x tools/run-main-job.sh ]; then
  exec bash tools/run-main-job.sh build/release
fi
echo "built; no program to run yet"
