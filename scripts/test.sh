#!/usr/bin/env bash
# Installs what is needed, builds and runs every test: a plain build, then the
# concurrency suites under ThreadSanitizer, then every suite under
# AddressSanitizer with UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/check-format.sh
# The folders keep the layer order of ARCHITECTURE.md and include each other in no circle.
python3 scripts/check-layers.py
python3 scripts/include-cycles.py

jobs=$(nproc)

bash scripts/build.sh build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo
ctest --test-dir build/release -j"$jobs" --output-on-failure --timeout 600

# The deliverables too: the plug-in's concurrency suite loads the plug-in built with the sanitizer.
bash scripts/build.sh build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTAVU_SANITIZE=thread -DTAVU_BUILD_BENCH=OFF
# Suites named *Concurrency exercise the lock-free and threaded parts.
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build/tsan -j"$jobs" --output-on-failure --timeout 900 -R 'Concurrency'

# The deliverables too: the plug-in's forged-state cases run on the plug-in built with the sanitizers.
bash scripts/build.sh build/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTAVU_SANITIZE=address,undefined -DTAVU_BUILD_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/asan -j"$jobs" --output-on-failure --timeout 900

# The fuzz targets of tests/fuzz (clang, libFuzzer), each run once over its seeds and the inputs of faults found
# before; long runs are scripts/fuzz.sh TARGET SECONDS.
bash scripts/fuzz.sh --check
