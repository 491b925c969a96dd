#!/usr/bin/env bash
# Instructions per output sample of the module's own code, counted with
# valgrind's callgrind on the fixed scenarios of qx_instruction_scenario: a
# figure that does not depend on the machine's load or clock.
#
# Only instructions executed inside Module.sem count, and only while the
# scenario's measured blocks run (collection is switched on around them):
# the C library's routines the module calls (read, lseek, memcpy, whose code
# differs from one CPU to the next) are left out.
#
#   bench/instructions.sh [build-dir]          print the figures
#   bench/instructions.sh --check [build-dir]  also compare them with the
#                                              ceilings in bench/instructions.ceiling
#                                              (recorded figure + 10 %); fails
#                                              when one is above its ceiling
#   bench/instructions.sh --record [build-dir] rewrite bench/instructions.ceiling
#                                              from this run
#
# build-dir defaults to build/native. Never compare audio under valgrind: it
# ignores the rounding mode the engines switch to.
set -euo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(dirname "$HERE")
CEILING_FILE="$HERE/instructions.ceiling"
CASES=(repeat-fwd1-b64 oneshot-rev1-b64 repeat-fwd2-b16 repeat-fwd1-b16 oneshot-rev1-b16)

mode=print
case "${1:-}" in
    --check) mode=check; shift ;;
    --record) mode=record; shift ;;
esac
BUILD=${1:-$ROOT/build/native}
SCENARIO="$BUILD/bench/qx_instruction_scenario"
MODULE="$BUILD/Module.sem"

if ! command -v valgrind > /dev/null; then
    echo "instructions.sh: valgrind is not installed (scripts/setup.sh installs it)" >&2
    exit 1
fi
if [[ ! -x "$SCENARIO" || ! -f "$MODULE" ]]; then
    echo "instructions.sh: build $SCENARIO and $MODULE first (cmake --build --preset native)" >&2
    exit 1
fi

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

# Self cost (instructions) of all code in objects whose path ends in
# /Module.sem, from a callgrind output file. A cost line right after a
# calls= line is the inclusive cost of that call, not the caller's own.
module_instructions() {
    awk '
        # Object names are compressed: "(id) name" the first time, on an
        # ob= or a cob= line, then "(id)" alone. Only ob= sets the object
        # that the following cost lines belong to.
        /^c?ob=/ {
            objectRef = substr($0, index($0, "=") + 1)
            name = objectRef
            if (match(objectRef, /^\([0-9]+\)/)) {
                id = substr(objectRef, 1, RLENGTH)
                rest = substr(objectRef, RLENGTH + 1)
                sub(/^ /, "", rest)
                if (rest != "") names[id] = rest
                name = names[id]
            }
            if ($0 ~ /^ob=/) object = name
            next
        }
        /^calls=/ { skip = 1; next }
        /^[0-9+*-]/ {
            if (skip) { skip = 0; next }
            if (object ~ /\/Module\.sem$/) total += $2
            next
        }
        END { printf "%.0f\n", total }
    ' "$1"
}

declare -A figure
for name in "${CASES[@]}"; do
    out="$WORK/$name.callgrind"
    samples=$(valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$out" \
                  "$SCENARIO" "$name" "$WORK" 2> "$WORK/$name.log") || {
        cat "$WORK/$name.log" >&2
        echo "instructions.sh: scenario $name failed" >&2
        exit 1
    }
    instructions=$(module_instructions "$out")
    if [[ "$instructions" == 0 ]]; then
        # Nothing collected: the scenario was built without valgrind's
        # client requests, or Module.sem ran none of its own code.
        echo "instructions.sh: no instructions of Module.sem counted in $name" >&2
        exit 1
    fi
    figure[$name]=$(awk -v i="$instructions" -v s="$samples" 'BEGIN { printf "%.1f", i / s }')
    printf '%-18s %12s instructions / %8s samples = %8s per output sample\n' \
        "$name" "$instructions" "$samples" "${figure[$name]}"
done

if [[ $mode == record ]]; then
    {
        echo "# Instructions per output sample of Module.sem's own code (bench/instructions.sh),"
        echo "# recorded with --record. The check fails above the recorded figure + 10 %."
        for name in "${CASES[@]}"; do echo "$name ${figure[$name]}"; done
    } > "$CEILING_FILE"
    echo "recorded in $CEILING_FILE"
elif [[ $mode == check ]]; then
    failed=0
    while read -r name recorded; do
        [[ -z "$name" || "$name" == \#* ]] && continue
        measured=${figure[$name]:-}
        if [[ -z "$measured" ]]; then
            echo "instructions.sh: no figure for $name" >&2
            failed=1
            continue
        fi
        if awk -v m="$measured" -v r="$recorded" 'BEGIN { exit !(m > r * 1.10) }'; then
            echo "REGRESSION $name: $measured per sample, ceiling $(awk -v r="$recorded" 'BEGIN { printf "%.1f", r * 1.1 }') (recorded $recorded + 10 %)" >&2
            failed=1
        else
            echo "ok $name: $measured per sample (recorded $recorded, ceiling +10 %)"
        fi
    done < "$CEILING_FILE"
    exit $failed
fi
