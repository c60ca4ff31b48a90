#!/usr/bin/env bash
# Fails when a tracked C++ file differs from the project's .clang-format,
# naming the files. Fix with: git ls-files '*.h' '*.cpp' | xargs clang-format -i
set -euo pipefail
cd "$(dirname "$0")/.."
format=$(command -v clang-format-14 || command -v clang-format)
bad=$(git ls-files '*.h' '*.cpp' | xargs "$format" --dry-run 2>&1 | grep -oE '^[^:]+\.(h|cpp):[0-9]+' | cut -d: -f1 | sort -u || true)
if [ -n "$bad" ]; then
  echo "These files differ from .clang-format:"
  echo "$bad"
  exit 1
fi
echo "format: every C++ file follows .clang-format"
