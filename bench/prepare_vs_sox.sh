#!/usr/bin/env bash
# prepare beside sox on the same generated sources: a 48 kHz 24-bit stereo
# WAVE (a tone of 220 Hz on the left, 330 Hz on the right) of each length, made
# 16-bit with TPDF dither by both:
#
#   quillotron prepare IN OUT --bits 16      sox IN -b 16 OUT dither
#
# with the copy floor beside them (cp of the same source: the least any
# conversion of these bytes can take), --find-loop over the whole source,
# and the loop work on a stored loop of the middle third: the loop written as
# it is, moved to rising zero crossings and blended (--snap zero --crossfade
# 20), and, stored alternating, unfolded. Each is run RUNS times; the medians of the wall time and of the
# peak resident memory are printed, with prepare's time as a ratio of
# sox's. The machine's load (uptime) is printed before and after.
#
#   bench/prepare_vs_sox.sh [BUILD_DIR]      (default build/native)
#
# LENGTHS    seconds of each source (default "120 1800 7200": 2 min, 30 min, 2 h)
# RUNS       runs of each command (default 5)
# FIND_LOOP  lengths to run --find-loop on (default "1800")
# LOOPS      lengths to run the loop work on (default "1800")
# WINE_TOOL  a quillotron.exe to run once on each source under wine as well
# BENCH_DIR  where the sources and outputs go (default $TMPDIR or /tmp);
#            a folder of the run's own, removed at the end
set -euo pipefail

BUILD=${1:-build/native}
TOOL=$BUILD/tools/quillotron
LENGTHS=${LENGTHS:-"120 1800 7200"}
RUNS=${RUNS:-5}
FIND_LOOP=${FIND_LOOP:-1800}
LOOPS=${LOOPS:-1800}
WINE_TOOL=${WINE_TOOL:-}

for needed in sox python3 /usr/bin/time; do
    command -v "$needed" >/dev/null || { echo "prepare_vs_sox: $needed is missing (scripts/setup.sh installs it)" >&2; exit 2; }
done
[ -x "$TOOL" ] || { echo "prepare_vs_sox: no $TOOL: build first (cmake --build --preset native)" >&2; exit 2; }

WORK=$(mktemp -d "${BENCH_DIR:-${TMPDIR:-/tmp}}/prepare_vs_sox.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

# Runs a command RUNS times (or $2 times), the output removed before each
# run; prints "SECONDS MIB": the median wall time and the median peak
# resident memory.
measure() {
    local runs=$1
    shift
    local i
    for ((i = 0; i < runs; ++i)); do
        rm -f "$WORK/out.wav"
        /usr/bin/time -f "%e %M" -o "$WORK/time" "$@" >/dev/null 2>"$WORK/err" ||
            { echo "prepare_vs_sox: failed: $* ($(tail -n 1 "$WORK/err"))" >&2; exit 1; }
        tail -n 1 "$WORK/time"
    done >"$WORK/runs"
    local middle=$(((runs + 1) / 2))
    printf "%s %s\n" "$(cut -d' ' -f1 "$WORK/runs" | sort -n | sed -n "${middle}p")" \
        "$(cut -d' ' -f2 "$WORK/runs" | sort -n | sed -n "${middle}p" | awk '{ printf "%.1f", $1 / 1024 }')"
}

row() { printf "%-8s %-34s %8s s %9s MiB %s\n" "$@"; }

# A copy of the WAVE $1 as $2 with a "smpl" chunk after its data: one loop of
# type $3 (0 forward, 1 alternating) over its middle third.
withLoop() {
    python3 - "$@" <<'PY'
import shutil, struct, sys
source, target, kind = sys.argv[1], sys.argv[2], int(sys.argv[3])
shutil.copyfile(source, target)
with open(target, "r+b") as f:
    f.seek(0, 2)
    end = f.tell()
    at, frames = 12, 0
    while at + 8 <= end:
        f.seek(at)
        chunk, size = struct.unpack("<4sI", f.read(8))
        if chunk == b"fmt ":
            _, channels, rate, _, align = struct.unpack("<HHIIH", f.read(14))
        elif chunk == b"data":
            frames = size // align
        at += 8 + size + size % 2
    first, last = frames // 3, 2 * frames // 3 - 1
    body = struct.pack("<9I", 0, 0, 10**9 // rate, 60, 0, 0, 0, 1, 0) + struct.pack("<6I", 0, kind, first, last, 0, 0)
    f.seek(0, 2)
    f.write(b"smpl" + struct.pack("<I", len(body)) + body)
    end = f.tell()
    f.seek(4)
    f.write(struct.pack("<I", end - 8))
PY
}

echo "load before: $(uptime)"
echo "prepare: $TOOL; $(sox --version 2>&1 | head -n 1); $RUNS runs each, medians"
for seconds in $LENGTHS; do
    source="$WORK/source_$seconds.wav"
    sox -n -r 48000 -b 24 -c 2 "$source" synth "$seconds" sine 220 sine 330 vol 0.5
    size=$(stat -c %s "$source")
    echo
    echo "$((seconds / 60)) min source: $((size / 1048576)) MiB"
    read -r copyTime copyMemory < <(measure "$RUNS" cp "$source" "$WORK/out.wav")
    read -r soxTime soxMemory < <(measure "$RUNS" sox "$source" -b 16 "$WORK/out.wav" dither)
    read -r prepTime prepMemory < <(measure "$RUNS" "$TOOL" prepare "$source" "$WORK/out.wav" --bits 16)
    ratio=$(awk -v p="$prepTime" -v s="$soxTime" 'BEGIN { printf "%.2fx sox", p / s }')
    row "copy" "cp IN OUT" "$copyTime" "$copyMemory" ""
    row "sox" "sox IN -b 16 OUT dither" "$soxTime" "$soxMemory" ""
    row "prepare" "prepare IN OUT --bits 16" "$prepTime" "$prepMemory" "$ratio"
    for found in $FIND_LOOP; do
        if [ "$found" = "$seconds" ]; then
            read -r findTime findMemory < <(measure "$RUNS" "$TOOL" prepare "$source" "$WORK/out.wav" --bits 16 --find-loop=0:"$seconds"s)
            row "prepare" "prepare IN OUT --bits 16 --find-loop" "$findTime" "$findMemory" "(whole source)"
        fi
    done
    for looped in $LOOPS; do
        if [ "$looped" = "$seconds" ]; then
            withLoop "$source" "$WORK/forward.wav" 0
            withLoop "$source" "$WORK/alternating.wav" 1
            read -r loopTime loopMemory < <(measure "$RUNS" "$TOOL" prepare "$WORK/forward.wav" "$WORK/out.wav" --bits 16)
            row "prepare" "prepare LOOPED OUT --bits 16" "$loopTime" "$loopMemory" "(stored loop)"
            read -r blendTime blendMemory < <(measure "$RUNS" "$TOOL" prepare "$WORK/forward.wav" "$WORK/out.wav" --bits 16 --snap zero --crossfade 20)
            row "prepare" "... --snap zero --crossfade 20" "$blendTime" "$blendMemory" "(stored loop)"
            read -r unfoldTime unfoldMemory < <(measure "$RUNS" "$TOOL" prepare "$WORK/alternating.wav" "$WORK/out.wav" --bits 16)
            row "prepare" "prepare ALTERNATING OUT --bits 16" "$unfoldTime" "$unfoldMemory" "(unfolded: a third more frames)"
            rm -f "$WORK/forward.wav" "$WORK/alternating.wav"
        fi
    done
    if [ -n "$WINE_TOOL" ]; then
        read -r wineTime wineMemory < <(WINEDEBUG=-all measure 1 wine "$WINE_TOOL" prepare "$source" "$WORK/out.wav" --bits 16)
        row "wine" "quillotron.exe prepare (one run)" "$wineTime" "$wineMemory" "(peak of the wine process tree's largest)"
    fi
    rm -f "$source" "$WORK/out.wav"
done
echo
echo "load after: $(uptime)"
