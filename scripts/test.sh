#!/usr/bin/env bash
# Builds every preset and runs every test: installs missing packages, then
# configures, builds and runs ctest for native, linux-i686 and windows-i686,
# in that order. Stops at the first failure with a non-zero exit.
# JOBS=<n> sets the parallelism (default: all cores).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"
JOBS=${JOBS:-$(nproc)}
SUMMARY=()

section() {
    printf '\n======== %s ========\n' "$*"
}

# step <name> <command...>: runs one named step, timed, and stops the run if it fails.
step() {
    local name=$1
    shift
    section "$name"
    local started=$SECONDS
    if ! "$@"; then
        echo "test.sh: step '$name' FAILED after $((SECONDS - started)) s" >&2
        exit 1
    fi
    echo "---- $name: done in $((SECONDS - started)) s"
}

# preset <name>: configure, build and ctest one CMake preset. Each command
# checks its own result: errexit does not apply inside a step's condition.
preset() {
    local name=$1
    local log="$ROOT/build/$name/ctest.log"
    cmake --preset "$name" || return 1
    cmake --build --preset "$name" -j "$JOBS" || return 1
    ctest --preset "$name" -j "$JOBS" --no-tests=error 2>&1 | tee "$log" || return 1
    SUMMARY+=("$name: $(grep -E 'tests passed, [0-9]+ tests failed' "$log" | tail -1)")
}

# ---------------------------------------------------------------------------
# The steps, in order. Add a step with one line: step "<name>" <command...>
step "setup" bash "$ROOT/scripts/setup.sh"
step "native" preset native
step "instructions" bash "$ROOT/bench/instructions.sh" --check "$ROOT/build/native"
step "linux-i686" preset linux-i686
step "windows-i686" preset windows-i686
step "asan" preset asan
step "fuzz-wave" bash "$ROOT/fuzz/run.sh" 60
step "fuzz-module" bash "$ROOT/fuzz/run-module.sh" 60
step "soak" bash "$ROOT/scripts/soak.sh" 120
# ---------------------------------------------------------------------------

section "summary"
printf '%s\n' "${SUMMARY[@]}"
passed=0
failed=0
for line in "${SUMMARY[@]}"; do
    if [[ "$line" =~ ([0-9]+)\ tests\ failed\ out\ of\ ([0-9]+) ]]; then
        failed=$((failed + BASH_REMATCH[1]))
        passed=$((passed + BASH_REMATCH[2] - BASH_REMATCH[1]))
    fi
done
echo "ctest: $passed passed, $failed failed"
echo "test.sh: all steps passed in $SECONDS s"
