#!/usr/bin/env bash
# valgrind memcheck over one render of the example through the stand-in host:
# `quillotron render` plays examples/chime_loop.wav through Module.sem in
# repeat mode over the file's loop, with a pitch ramp, in reverse for a while,
# and writes the outputs. Fails on any memory error or leak.
#
# The audio is not compared here: valgrind runs the code without the MXCSR
# rounding mode the engines set, so its output differs from a real run.
#
#   scripts/memcheck.sh
#
# QX_MEMCHECK_BUILD sets the build folder (default: the native preset's, build/native).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${QX_MEMCHECK_BUILD:-$ROOT/build/native}
cd "$ROOT"
cmake --preset native -B "$build" >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target module quillotron

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
valgrind --tool=memcheck --error-exitcode=9 --leak-check=full --show-leak-kinds=definite,indirect \
    --errors-for-leak-kinds=definite,indirect --track-origins=yes --quiet \
    "$build/tools/quillotron" render "$ROOT/examples/chime_loop.wav" "$out/render.wav" \
    --module "$build/Module.sem" --duration 4s --repeat On --use-file-loop On \
    --pitch 0s=5,2s=6.5,4s=4 --direction 0s=Fwd,2.5s=Rev --block 256 \
    --positions "$out/positions.csv" --quiet
echo "memcheck: one render of the example, clean"
