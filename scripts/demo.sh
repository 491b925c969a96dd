#!/usr/bin/env bash
# The main job: builds the native preset, shows what a host sees of the
# module (its properties and its pin table, read through the stand-in host),
# then renders the example file through it and prints the render's summary.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"
JOBS=${JOBS:-$(nproc)}

bash "$ROOT/scripts/setup.sh"
cmake --preset native > /dev/null
cmake --build --preset native -j "$JOBS" --target module quillotron

"$ROOT/build/native/tools/quillotron" info "$ROOT/build/native/Module.sem"

# The example played through the module: its loop, a pitch ramp, a reverse pass.
bash "$ROOT/scripts/demo-render.sh" native
