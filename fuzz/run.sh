#!/bin/sh
# Builds the WAVE reader's fuzz target with clang and libFuzzer in a build
# folder of its own and runs it for a bounded time. Fails on any finding.
#
#   fuzz/run.sh [seconds]        default 60
#
# QX_FUZZ_BUILD sets the build folder (default build/fuzz in the repository).
set -eu

seconds=${1:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QX_FUZZ_BUILD:-$root/build/fuzz}
mkdir -p "$build/objects" "$build/corpus" "$build/findings"

flags="-std=c++20 -O1 -g -I$root -fsanitize=fuzzer,address,undefined,float-cast-overflow \
 -fno-sanitize-recover=all -fno-omit-frame-pointer -frounding-math -ffp-contract=off \
 -fno-exceptions -fno-rtti -D_FILE_OFFSET_BITS=64"
for source in wave/wave_reader.cpp wave/wave_file.cpp wave/os_file.cpp wave/byte_source.cpp wave/frame_decoder.cpp \
  fuzz/wave_reader_fuzz.cpp; do
  object=$build/objects/$(basename "$source" .cpp).o
  # shellcheck disable=SC2086
  clang++ $flags -c "$root/$source" -o "$object"
done
# shellcheck disable=SC2086
clang++ $flags "$build"/objects/*.o -o "$build/wave_reader_fuzz"

# New inputs go to the build's corpus; the committed seeds are only read.
# Each finding is written to findings/ and ends the run with an error.
cd "$build"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ./wave_reader_fuzz -max_total_time="$seconds" -max_len=16384 -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 -dict="$root/fuzz/wave.dict" -artifact_prefix="$build/findings/" \
  "$build/corpus" "$root/fuzz/corpus"
