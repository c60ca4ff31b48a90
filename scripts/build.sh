#!/usr/bin/env bash
# Configures and builds one variant: build.sh <folder> [extra cmake args...]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1; shift
export CCACHE_BASEDIR="$(cd .. && pwd)"
export CCACHE_NOHASHDIR=1
cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
cmake --build "$dir" -j"${JOBS:-$(nproc)}"
