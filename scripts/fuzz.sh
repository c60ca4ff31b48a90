#!/usr/bin/env bash
# The libFuzzer targets of tests/fuzz, built with clang 14 and the address and undefined-behaviour sanitizers into
# build/fuzz (TAVU_FUZZ_BUILD overrides the folder), with their seeds and regression inputs written by
# tavu-fuzz-seeds into build/fuzz/inputs.
#   fuzz.sh TARGET SECONDS [libFuzzer options...]
#       fuzzes one target, single-threaded, for that long; its growing corpus stays in build/fuzz/corpus/TARGET and
#       what it finds goes to build/fuzz/findings/TARGET. Prints the executions done.
#   fuzz.sh --check
#       runs every target once over its seeds, the generated regression inputs and tests/fuzz/regressions/TARGET
#       (inputs found by fuzzing, kept by hand); fails when any of them crashes, hangs or allocates too much.
#   fuzz.sh --list
#       names the targets.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${TAVU_FUZZ_BUILD:-build/fuzz}
# No single allocation above 256 MiB, and no input that takes more than 10 s even on a busy machine.
limits=(-malloc_limit_mb=256 -rss_limit_mb=2048 -timeout=10)

usage() {
  awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"
}

# The deliverables are configured for the wrapper the vst3state target drives; only the fuzz targets are built.
# Several runs may start at once: one builds while the others wait, and the inputs are replaced in one move.
build() {
  export CCACHE_BASEDIR="$(cd .. && pwd)"
  export CCACHE_NOHASHDIR=1
  mkdir -p "$dir"
  (
    flock 9
    cmake -S . -B "$dir" -G Ninja -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVU_SANITIZE=address,undefined -DTAVU_FUZZ=ON \
      -DTAVU_BUILD_TESTS=OFF -DTAVU_BUILD_BENCH=OFF -DTAVU_BUILD_DELIVERABLES=ON >/dev/null
    cmake --build "$dir" -j"${JOBS:-$(nproc)}" --target fuzz_targets | grep -v '^\[' || true
    rm -rf "$dir/inputs.new"
    "$dir/tools/tavu-fuzz-seeds" "$dir/inputs.new" >/dev/null
    rm -rf "$dir/inputs.old"
    [ ! -d "$dir/inputs" ] || mv "$dir/inputs" "$dir/inputs.old"
    mv "$dir/inputs.new" "$dir/inputs"
    rm -rf "$dir/inputs.old"
  ) 9>"$dir/.build.lock"
}

targets() {
  sed -n 's/^ *tavu_fuzz_target(\([a-z0-9]*\) .*/\1/p' tests/fuzz/CMakeLists.txt
}

# The folders of a target's inputs that exist.
inputs_of() {
  local t=$1 folder
  for folder in "$dir/inputs/seeds/$t" "$dir/inputs/regressions/$t" "tests/fuzz/regressions/$t"; do
    [ -d "$folder" ] && echo "$folder"
  done
  return 0
}

case "${1:-}" in
  --list)
    targets
    ;;
  --check)
    build
    failed=()
    for t in $(targets); do
      mapfile -t folders < <(inputs_of "$t")
      # -runs=0 executes every input of the folders once and fuzzes nothing.
      # Each reader's verdict on each input goes to the log.
      if TAVU_FUZZ_REPORT=1 "$dir/tests/fuzz/fuzz_$t" "${limits[@]}" -runs=0 "${folders[@]}" >"$dir/check-$t.log" 2>&1; then
        echo "fuzz $t: $(find "${folders[@]}" -type f | wc -l) inputs held"
      else
        echo "fuzz $t: FAILED (see $dir/check-$t.log)"
        tail -n 40 "$dir/check-$t.log"
        failed+=("$t")
      fi
    done
    [ ${#failed[@]} -eq 0 ] || { echo "fuzz targets failing: ${failed[*]}"; exit 1; }
    ;;
  ""|-h|--help)
    usage
    [ -n "${1:-}" ] || exit 2
    ;;
  *)
    target=$1
    seconds=${2:?"usage: fuzz.sh TARGET SECONDS [libFuzzer options...]"}
    shift 2
    targets | grep -qx "$target" || { echo "no fuzz target $target; there are: $(targets | tr '\n' ' ')"; exit 2; }
    build
    corpus="$dir/corpus/$target"
    findings="$dir/findings/$target"
    mkdir -p "$corpus" "$findings"
    mapfile -t folders < <(inputs_of "$target")
    log="$dir/fuzz-$target.log"
    status=0
    "$dir/tests/fuzz/fuzz_$target" "${limits[@]}" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$findings/" "$@" "$corpus" "${folders[@]}" >"$log" 2>&1 || status=$?
    grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb|^#[0-9]+ *DONE' "$log" || true
    echo "fuzz $target: $(find "$findings" -type f | wc -l) findings in $findings, log in $log"
    exit $status
    ;;
esac
