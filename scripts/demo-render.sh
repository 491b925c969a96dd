#!/usr/bin/env bash
# Renders the example file through the module and prints the render's
# summary: the file's own loop repeating, the pitch rising an octave, then a
# reverse pass, then the gate falling.
#
#   scripts/demo-render.sh [preset] [output folder]
#
# preset: native (default), linux-i686 or windows-i686 (run under wine).
# The preset must be built; scripts/demo.sh builds native. Writes demo.wav,
# demo.svg (open it in a browser) and demo-positions.csv into the output
# folder (default build/demo), replacing the files of an earlier run.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
PRESET=${1:-native}
OUT=${2:-$ROOT/build/demo}
BUILD=${QX_BUILD_DIR:-$ROOT/build/$PRESET}  # another build folder of that preset, if given

RUN=()
TOOL=$BUILD/tools/quillotron
AUDIO=$OUT/demo.wav
if [ "$PRESET" = windows-i686 ]; then
    TOOL=$TOOL.exe
    RUN=(env WINEPREFIX="$BUILD/wine" WINEDEBUG=-all WINEARCH=win32 wine)
fi
if [ ! -f "$TOOL" ] || [ ! -f "$BUILD/Module.sem" ]; then
    echo "demo-render.sh: $PRESET is not built; run: cmake --preset $PRESET && cmake --build --preset $PRESET" >&2
    exit 1
fi
mkdir -p "$OUT"

# 0 s: forward, at the recorded speed; the file's loop repeats from 0.95 s.
# 1.5 s to 2.5 s: Pitch ramps from 5 V to 6 V, one octave up.
# 3 s: Direction turns to Rev, a reverse pass through the loop.
# 4.5 s: the gate falls, play stops; the render ends at 5 s.
set -x
"${RUN[@]}" "$TOOL" render "$ROOT/examples/chime_loop.wav" "$AUDIO" \
    --module "$BUILD/Module.sem" \
    --repeat On --use-file-loop On \
    --pitch 0s=5,1.5s=5,2.5s=6 \
    --direction 0s=Fwd,3s=Rev \
    --gate 0s=10,4.5s=0 \
    --duration 5s \
    --plot "$OUT/demo.svg" --positions "$OUT/demo-positions.csv" --force
