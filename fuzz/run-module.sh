#!/bin/sh
# Builds the whole-module fuzz target with clang and libFuzzer in a build
# folder of its own and runs it for a bounded time. Fails on any finding.
#
#   fuzz/run-module.sh [seconds]        default 60
#
# The module is built as its own sanitized module file, Module.sem, and loaded
# by the target through the stand-in host, as a host loads it. QX_FUZZ_BUILD
# sets the build folder (default build/fuzz-module in the repository);
# QX_FUZZ_JOBS runs that many fuzzing jobs side by side (default 1).
set -eu

seconds=${1:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QX_FUZZ_BUILD:-$root/build/fuzz-module}
jobs=${QX_FUZZ_JOBS:-1}
mkdir -p "$build/module" "$build/target" "$build/corpus" "$build/findings"

sanitize="-fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all"
common="-std=c++20 -O1 -g -I$root -fno-omit-frame-pointer -frounding-math -ffp-contract=off \
 -D_FILE_OFFSET_BITS=64 $sanitize"
module_flags="$common -fPIC -fsanitize=fuzzer-no-link -fno-exceptions -fno-rtti -fvisibility=hidden"
target_flags="$common -fsanitize=fuzzer"

# compile <flags> <object folder> <sources...>: one object per source, in parallel.
compile() {
  flags=$1
  objects=$2
  shift 2
  rm -f "$objects"/*.o
  printf '%s\n' "$@" | xargs -P "$(nproc)" -I{} sh -c \
    'clang++ '"$flags"' -c "$1" -o "$2/$(basename "$1" .cpp).o"' _ {} "$objects"
}

cd "$root"
# shellcheck disable=SC2046
compile "$module_flags" "$build/module" $(ls host/*.cpp wave/*.cpp player/*.cpp)
# shellcheck disable=SC2086
clang++ $module_flags -shared -Wl,--version-script="$root/host/module.map" \
  "$build"/module/*.o -o "$build/Module.sem"
# shellcheck disable=SC2046
compile "$target_flags" "$build/target" $(ls hostsim/*.cpp) testing/wave_bytes.cpp fuzz/module_driver.cpp \
  fuzz/module_fuzz.cpp
# shellcheck disable=SC2086
clang++ $target_flags "$build"/target/*.o -ldl -o "$build/module_fuzz"

# New inputs go to the build's corpus; the committed seeds are only read.
# Each finding is written to findings/ and ends the run with an error.
cd "$build"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1
if [ "$jobs" -gt 1 ]; then
  parallel="-jobs=$jobs -workers=$jobs"
else
  parallel=""
fi
# shellcheck disable=SC2086
./module_fuzz -max_total_time="$seconds" -max_len=8192 -timeout=20 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$build/findings/" $parallel \
  "$build/corpus" "$root/fuzz/module_corpus"
