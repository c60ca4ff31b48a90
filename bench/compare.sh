#!/usr/bin/env bash
# Compares the engine's speed and memory at two commits: compare.sh OLD NEW [RUNS]
#
# Builds tavu-render and bench_DrumProcessor of each commit in its own worktree and build folder under
# $COMPARE_DIR (default build/compare), writes the large generated kit twice (without and with its natural
# analysis blob) and a 60-second groove with NEW's tavu-demo-kit, then runs both commits interleaved, RUNS
# times each (default 5), on the cores in $CORES (default 0-3). Prints the medians, their NEW/OLD ratio and the
# median of the runs' own NEW/OLD ratios.
#
# The measuring code (the render tool, the benchmark and their helpers, and the heap the render tool keeps) is NEW's
# on both sides, so both commits are measured the same way; only the engine under it differs. Where that code needs a header an older
# commit lacks, the build of that commit's tree gets the stand-in kept under bench/compat/ (of this script's tree),
# only while it lacks the header; the commit's own files stay as they are. The benchmark's own kits come from NEW's kit
# writer on both sides too. Besides the large kit of ten-channel pieces, the eight-channel kit (24-bit samples, no
# analysis blob; `tavu-demo-kit --eight`) is measured: its pieces split their bands as they play. The kit of 500
# one-sample toms (`tavu-demo-kit --tiny 500`) shows what a loaded piece costs beside its samples; with
# COMPARE_ONLY=tiny only that kit is rendered.
set -euo pipefail
if [[ $# -lt 2 ]]; then
    echo "usage: compare.sh OLD NEW [RUNS]" >&2
    exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
old=$(git -C "$root" rev-parse --verify "$1^{commit}")
new=$(git -C "$root" rev-parse --verify "$2^{commit}")
runs=${3:-5}
cores=${CORES:-0-3}
work=${COMPARE_DIR:-$root/build/compare}
mkdir -p "$work"
work=$(cd "$work" && pwd)

harness=(tools/RenderTool.cpp tools/OfflineRender.cpp tools/OfflineRender.h tools/ProcessUsage.h tools/ToolArguments.h
         bench/DrumProcessor.cpp tools/DemoKitWriter.cpp tools/DemoKitWriter.h tools/SynthKitWriter.cpp
         tools/SynthKitWriter.h tools/DrumSynth.cpp tools/DrumSynth.h platform/FreeMemory.h platform/FreeMemory.cpp)

# The stand-ins, as paths in the tree they stand in for.
compat=()
while IFS= read -r f; do compat+=("${f#"$root/bench/compat/"}"); done < <(find "$root/bench/compat" -type f | sort)

prepare() { # tag commit
    local src=$work/src-$1
    if [[ ! -d $src ]]; then
        git -C "$root" worktree add --detach "$src" "$2" >/dev/null
    fi
    # Another git command of the same repository may hold its lock for a moment: try again before giving up.
    # A stand-in that an earlier run left in the tree goes first, so that the checkout meets no untracked file.
    local f tries
    for f in "${compat[@]}"; do
        git -C "$src" ls-files --error-unmatch "$f" >/dev/null 2>&1 || rm -f "$src/$f"
    done
    for tries in 1 2 3 4 5; do
        git -C "$src" checkout --quiet --detach --force "$2" && break
        [[ $tries == 5 ]] && { echo "compare.sh: cannot check out $2 in $src" >&2; exit 1; }
        sleep 2
    done
    for f in "${harness[@]}"; do
        git -C "$root" show "$new:$f" >"$src/$f"
    done
    for f in "${compat[@]}"; do
        if [[ ! -e $src/$f ]]; then
            echo "compare.sh: $1 commit has no $f; its build uses bench/compat/$f" >&2
            cp "$root/bench/compat/$f" "$src/$f"
        fi
    done
    local targets=(tavu-render bench_DrumProcessor)
    [[ $1 == new ]] && targets+=(tavu-demo-kit)
    export CCACHE_BASEDIR=$work CCACHE_NOHASHDIR=1
    cmake -S "$src" -B "$work/build-$1" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVU_BUILD_TESTS=OFF \
        -DTAVU_BUILD_DELIVERABLES=OFF -DTAVU_BUILD_BENCH=ON >/dev/null
    if ! cmake --build "$work/build-$1" -j"${JOBS:-4}" --target "${targets[@]}" >"$work/build-$1.log" 2>&1; then
        echo "compare.sh: the $1 commit does not build; see $work/build-$1.log" >&2
        exit 1
    fi
}

echo "building $old (old) and $new (new) in $work" >&2
prepare old "$old"
prepare new "$new"

kits=$work/kits
rm -rf "$kits"
mkdir -p "$kits"
"$work/build-new/tools/tavu-demo-kit" "$kits/tiny" "$kits/groove.mid" --tiny 500 --bars 55 --bpm 220 >&2
tiny=$(ls "$kits"/tiny/*/*.json)
if [[ ${COMPARE_ONLY:-} != tiny ]]; then
    "$work/build-new/tools/tavu-demo-kit" "$kits/plain" --large >&2
    "$work/build-new/tools/tavu-demo-kit" "$kits/analysed" --large --analysis >&2
    # The large kit once more with raw PCM blocks in its store, the layout a converted kit of WAV files has: what
    # the streamer spends converting samples rather than decoding FLAC.
    "$work/build-new/tools/tavu-demo-kit" "$kits/raw" --large --raw >&2
    # The standard demo kit too: its pieces have 5 channels, within the 8 an analysis covers (the large kit's 10
    # are not, so it is measured as it loads even with its blob).
    "$work/build-new/tools/tavu-demo-kit" "$kits/eight" --eight >&2
    "$work/build-new/tools/tavu-demo-kit" "$kits/standard" >&2
    "$work/build-new/tools/tavu-demo-kit" "$kits/standard-analysed" --analysis >&2
    plain=$(ls "$kits"/plain/*/*.json)
    eight=$(ls "$kits"/eight/*/*.json)
    analysed=$(ls "$kits"/analysed/*/*.json)
    raw=$(ls "$kits"/raw/*/*.json)
    standard=$(ls "$kits"/standard/*/*.json)
    standardAnalysed=$(ls "$kits"/standard-analysed/*/*.json)
fi

results=$work/results.txt
: >"$results"
home=$work/home

# measure tag what command...: appends "tag what key value" lines.
measure() {
    local tag=$1 what=$2
    shift 2
    rm -rf "$home"
    mkdir -p "$home"
    HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share XDG_CACHE_HOME=$home/.cache \
        taskset -c "$cores" "$@" | awk -v t="$tag" -v w="$what" 'NF == 2 { print t, w, $1, $2 }' >>"$results"
}

render() { # tag what kit preload [rate]
    measure "$1" "$2" "$work/build-$1/tools/tavu-render" "$3" "$kits/groove.mid" "$work/out-$1.wav" \
        --preload "$4" --rate "${5:-48000}" --stats
}

bench() { # tag [what kit]: kit "eight" for the eight-channel kit
    local what=${2:-bench}
    rm -rf "$home"
    mkdir -p "$home"
    HOME=$home TAVU_BENCH_KIT=${3:-large} taskset -c "$cores" "$work/build-$1/bench/bench_DrumProcessor" \
        --benchmark_filter='renderThroughput/512|bounceAgainstRealtime/rate:(44100|48000)|rateAgainstRate' --benchmark_format=json \
        --benchmark_min_time=3 2>/dev/null |
        python3 -c '
import json, re, sys
for b in json.load(sys.stdin)["benchmarks"]:
    rate = re.search(r"rate:(\d+)", b["name"])
    suffix = "@" + rate.group(1) if rate else ""
    for k in ("cpu_all_per_audio_s", "cpu_main_per_audio_s", "engine_over_floor", "floor_cpu_per_audio_s",
              "realtime_cpu_per_audio_s", "bounce_cpu_per_audio_s", "bounce_speed_over_realtime",
              "realtime_block_44_over_48", "bounce_block_44_over_48"):
        if k in b:
            print(sys.argv[1], sys.argv[2], k + suffix, b[k])' "$1" "$what" >>"$results"
}

# both measure args...: the measure at each commit of this run's order.
both() {
    local measure=$1 tag
    shift
    for tag in "${order[@]}"; do "$measure" "$tag" "$@"; done
}

# Each measure runs at both commits one right after the other, the first of the pair taking turns, so that the two
# sides of a pair meet the same load of a shared machine; the "pairs" column is the median of the pairs' ratios.
for ((r = 1; r <= runs; ++r)); do
    order=(old new)
    ((r % 2 == 0)) && order=(new old)
    echo "run $r/$runs" >&2
    both render tiny "$tiny" 16384
    [[ ${COMPARE_ONLY:-} == tiny ]] && continue
    both render heads16k "$plain" 16384
    both render whole "$plain" 0
    both render blob "$analysed" 16384
    both render rate44 "$plain" 16384 44100
    both render raw16k "$raw" 16384
    both render standard "$standard" 16384
    both render standardblob "$standardAnalysed" 16384
    both render eight16k "$eight" 16384
    both render eightwhole "$eight" 0
    both render eight44 "$eight" 16384 44100
    both bench
    both bench bench8 eight
done

python3 - "$results" <<'EOF'
import statistics, sys
values = {}
for line in open(sys.argv[1]):
    tag, what, key, value = line.split()
    values.setdefault((tag, what, key), []).append(float(value))
def med(tag, what, key):
    v = values.get((tag, what, key))
    return statistics.median(v) if v else float("nan")
# The median of NEW/OLD over the runs, each run's pair measured side by side.
def pairs(what, key):
    o, n = values.get(("old", what, key)), values.get(("new", what, key))
    if not o or not n or len(o) != len(n) or not all(o):
        return float("nan")
    return statistics.median(y / x for x, y in zip(o, n))
# Derived figures: the threads beside the rendering one (the streamer) and the resident memory beside the heads and
# the render tool's output buffer, and beside the audio the natural pieces keep, too.
for tag, what in sorted({(t, w) for t, w, _ in values}):
    def one(key):
        return values.get((tag, what, key))
    a, m = one("render_cpu_all_per_audio_s"), one("render_cpu_main_per_audio_s")
    if a and m:
        values[(tag, what, "render_cpu_others_per_audio_s")] = [x - y for x, y in zip(a, m)]
    p, h, o = one("peak_rss_play_mib"), one("heads_mib"), one("output_mib")
    if p and h and o:
        values[(tag, what, "play_beside_heads_mib")] = [x - y - z for x, y, z in zip(p, h, o)]
        k = one("kept_mib")
        if k:
            values[(tag, what, "play_beside_heads_kept_mib")] = [x - y - z - w for x, y, z, w in zip(p, h, o, k)]
    a, m = one("cpu_all_per_audio_s"), one("cpu_main_per_audio_s")
    if a and m:
        values[(tag, what, "cpu_others_per_audio_s")] = [x - y for x, y in zip(a, m)]
rows = [
    ("500 one-sample toms: peak RSS while playing, MiB", "tiny", "peak_rss_play_mib"),
    ("500 one-sample toms: fully loaded kit, wall s", "tiny", "loaded_wall_s"),
    ("render CPU, all threads, s per s of audio (16384-frame heads)", "heads16k", "render_cpu_all_per_audio_s"),
    ("render CPU, all threads, s per s of audio (whole samples)", "whole", "render_cpu_all_per_audio_s"),
    ("render CPU, render thread, s per s of audio (16384-frame heads)", "heads16k", "render_cpu_main_per_audio_s"),
    ("render CPU, other threads (streamer), s per s of audio (16k heads)", "heads16k", "render_cpu_others_per_audio_s"),
    ("render CPU, all threads, s per s of audio (raw PCM store, 16k heads)", "raw16k", "render_cpu_all_per_audio_s"),
    ("render CPU, other threads (streamer), raw PCM store, 16k heads", "raw16k", "render_cpu_others_per_audio_s"),
    ("playable kit, wall s (no blob)", "heads16k", "ready_wall_s"),
    ("playable kit, CPU s (no blob)", "heads16k", "ready_cpu_s"),
    ("playable kit, wall s (with blob)", "blob", "ready_wall_s"),
    ("playable kit, CPU s (with blob)", "blob", "ready_cpu_s"),
    ("fully loaded kit, wall s (no blob)", "heads16k", "loaded_wall_s"),
    ("fully loaded kit, CPU s (no blob)", "heads16k", "loaded_cpu_s"),
    ("peak RSS while playing, MiB (16384-frame heads, no blob)", "heads16k", "peak_rss_play_mib"),
    ("peak RSS while playing, MiB (16384-frame heads, blob)", "blob", "peak_rss_play_mib"),
    ("peak RSS while loading, MiB (16384-frame heads, no blob)", "heads16k", "peak_rss_load_mib"),
    ("resident heads, MiB (16384-frame heads)", "heads16k", "heads_mib"),
    ("peak RSS playing beside heads and output buffer, MiB (16k heads)", "heads16k", "play_beside_heads_mib"),
    ("natural takes' kept audio (split bands), MiB (16k heads)", "heads16k", "kept_mib"),
    ("peak RSS playing beside heads, kept audio and output, MiB (16k)", "heads16k", "play_beside_heads_kept_mib"),
    ("512-frame blocks: CPU all threads, s per s of audio", "bench", "cpu_all_per_audio_s"),
    ("512-frame blocks: CPU other threads (streamer), s per s of audio", "bench", "cpu_others_per_audio_s"),
    ("512-frame blocks: engine CPU / floor kernel CPU (-O3)", "bench", "engine_over_floor"),
    ("44.1 kHz host: real-time mode CPU, s per s of audio", "bench", "realtime_cpu_per_audio_s@44100"),
    ("44.1 kHz host: bounce CPU, s per s of audio", "bench", "bounce_cpu_per_audio_s@44100"),
    ("44.1 kHz host: bounce speed / real-time mode speed", "bench", "bounce_speed_over_realtime@44100"),
    ("48 kHz host: real-time mode CPU, s per s of audio", "bench", "realtime_cpu_per_audio_s@48000"),
    ("48 kHz host: bounce CPU, s per s of audio", "bench", "bounce_cpu_per_audio_s@48000"),
    ("8-ch kit: render CPU, all threads, s per s of audio (16k heads)", "eight16k", "render_cpu_all_per_audio_s"),
    ("8-ch kit: render CPU, all threads, s per s of audio (whole)", "eightwhole", "render_cpu_all_per_audio_s"),
    ("8-ch kit: render CPU, render thread, s per s of audio (16k heads)", "eight16k", "render_cpu_main_per_audio_s"),
    ("8-ch kit: render CPU, other threads (streamer), 16k heads", "eight16k", "render_cpu_others_per_audio_s"),
    ("8-ch kit: playable kit, wall s", "eight16k", "ready_wall_s"),
    ("8-ch kit: playable kit, CPU s", "eight16k", "ready_cpu_s"),
    ("8-ch kit: fully loaded kit, CPU s", "eight16k", "loaded_cpu_s"),
    ("8-ch kit: peak RSS while playing, MiB (16384-frame heads)", "eight16k", "peak_rss_play_mib"),
    ("8-ch kit: resident heads, MiB (16384-frame heads)", "eight16k", "heads_mib"),
    ("8-ch kit: peak RSS playing beside heads and output, MiB (16k)", "eight16k", "play_beside_heads_mib"),
    ("8-ch kit, 512-frame blocks: CPU all threads, s per s of audio", "bench8", "cpu_all_per_audio_s"),
]
print("%-64s %10s %10s %8s %8s" % ("median of %d runs" % len(values.get(("new", "heads16k", "ready_wall_s"), [])),
                                    "OLD", "NEW", "NEW/OLD", "pairs"))
for title, what, key in rows:
    o, n = med("old", what, key), med("new", what, key)
    print("%-64s %10.4f %10.4f %8.3f %8.3f" % (title, o, n, n / o if o else float("nan"), pairs(what, key)))
for title, what, key in [("standard kit: playable, wall s (no blob)", "standard", "ready_wall_s"),
                         ("standard kit: playable, CPU s (no blob)", "standard", "ready_cpu_s"),
                         ("standard kit: playable, wall s (with blob)", "standardblob", "ready_wall_s"),
                         ("standard kit: playable, CPU s (with blob)", "standardblob", "ready_cpu_s")]:
    o, n = med("old", what, key), med("new", what, key)
    print("%-64s %10.4f %10.4f %8.3f" % (title, o, n, n / o if o else float("nan")))
print()
for kit, blob in (("standard", "standardblob"),):
    for key in ("ready_wall_s", "ready_cpu_s"):
        n, o = med("new", blob, key), med("old", kit, key)
        print("%-64s %10s %10.4f %8.3f" % ("standard kit playable with blob (NEW) / without (OLD), " + key[6:],
                                           "", n, n / o))
o = med("old", "heads16k", "ready_wall_s")
print("%-64s %10s %10.4f %8.3f" % ("playable with blob (NEW) / without blob (OLD), wall", "", med("new", "blob", "ready_wall_s"),
                                   med("new", "blob", "ready_wall_s") / o))
o = med("old", "heads16k", "ready_cpu_s")
print("%-64s %10s %10.4f %8.3f" % ("playable with blob (NEW) / without blob (OLD), CPU", "", med("new", "blob", "ready_cpu_s"),
                                   med("new", "blob", "ready_cpu_s") / o))
# A block at 44.1 kHz covers 48000 / 44100 times the audio of one at 48 kHz.
for tag in ("old", "new"):
    a, b = med(tag, "rate44", "render_cpu_all_per_audio_s"), med(tag, "heads16k", "render_cpu_all_per_audio_s")
    print("%-64s %10.4f" % ("%s: 512-frame block at 44.1 / 48 kHz, tavu-render (bounce)" % tag.upper(),
                            a / b * 48000 / 44100))
    a, b = med(tag, "eight44", "render_cpu_all_per_audio_s"), med(tag, "eight16k", "render_cpu_all_per_audio_s")
    print("%-64s %10.4f" % ("%s: 8-ch kit, block at 44.1 / 48 kHz, tavu-render (bounce)" % tag.upper(),
                            a / b * 48000 / 44100))
    for mode in ("realtime", "bounce"):
        print("%-64s %10.4f" % ("%s: 8-ch kit, block at 44.1 / 48 kHz, %s mode, in turns" % (tag.upper(), mode),
                                med(tag, "bench8", mode + "_block_44_over_48")))
    for mode in ("realtime", "bounce"):
        a, b = med(tag, "bench", mode + "_cpu_per_audio_s@44100"), med(tag, "bench", mode + "_cpu_per_audio_s@48000")
        print("%-64s %10.4f" % ("%s: 512-frame block at 44.1 / 48 kHz, bench %s mode" % (tag.upper(), mode),
                                a / b * 48000 / 44100))
    # The same, both rates timed in turns in one process (rateAgainstRate).
    for mode in ("realtime", "bounce"):
        print("%-64s %10.4f" % ("%s: 512-frame block at 44.1 / 48 kHz, %s mode, in turns" % (tag.upper(), mode),
                                med(tag, "bench", mode + "_block_44_over_48")))
EOF
