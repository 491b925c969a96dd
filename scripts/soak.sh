#!/usr/bin/env bash
# The short soak: renders audio through Module.sem for <seconds> of wall-clock
# time at full speed, with random automation of every input on a 24-bit
# stereo loop file in repeat mode, under the asan preset (AddressSanitizer,
# UBSan, LeakSanitizer). Checks the output invariant on every block and
# prints the audio time rendered. Fails on any finding.
#
#   scripts/soak.sh <seconds> [seed]
#
# QX_SOAK_BUILD sets the build folder (default: the asan preset's, build/asan);
# QX_SOAK_AUDIO_SECONDS bounds the audio time instead (default: unbounded).
set -euo pipefail

seconds=${1:?usage: scripts/soak.sh <seconds> [seed]}
seed=${2:-$(date +%s)}
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${QX_SOAK_BUILD:-$ROOT/build/asan}
audio=${QX_SOAK_AUDIO_SECONDS:-1000000000}

cd "$ROOT"
cmake --preset asan -B "$build" >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target module module_soak

folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1:alloc_dealloc_mismatch=0:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
echo "soak: seed $seed, $seconds s of wall-clock time"
"$build/tests/reliability/module_soak" "$build/Module.sem" "$folder" \
    --wall-seconds "$seconds" --audio-seconds "$audio" --seed "$seed"
