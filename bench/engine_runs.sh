#!/usr/bin/env bash
# Runs engine_bench several times, each in a process of its own, and gives
# for every line of its summary the median over the processes, with the
# lowest and the highest.
#
# Within one process every repetition of a benchmark finds the code and the
# stack at the same addresses; from one process to the next they move (the
# system places them at random), and a placement can cost a short block a
# large share of its time. The median over a few processes shows what a
# user gets; the lowest and the highest show how far the placement moves it.
#
#   bench/engine_runs.sh [-n RUNS] [-c CORE] [-b BUILD] [-- engine_bench options]
#
# RUNS defaults to 3, CORE (taskset) to 13, BUILD to build/linux-i686. Each
# process runs the benchmark as given (by default five interleaved
# repetitions of every case). Fails when a run fails (the allocation check
# exits with 3).
set -euo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(dirname "$HERE")
runs=3
core=13
BUILD=$ROOT/build/linux-i686
while getopts "n:c:b:" option; do
    case "$option" in
        n) runs=$OPTARG ;;
        c) core=$OPTARG ;;
        b) BUILD=$OPTARG ;;
        *) echo "usage: $0 [-n RUNS] [-c CORE] [-b BUILD] [-- engine_bench options]" >&2; exit 2 ;;
    esac
done
shift $((OPTIND - 1))
BENCH="$BUILD/bench/engine_bench"
if [[ ! -x "$BENCH" ]]; then
    echo "engine_runs.sh: build $BENCH first (cmake --build --preset linux-i686 --target engine_bench)" >&2
    exit 1
fi

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for ((i = 1; i <= runs; i++)); do
    if ! taskset -c "$core" "$BENCH" "$@" > "$WORK/run$i.txt" 2>&1; then
        cat "$WORK/run$i.txt" >&2
        echo "engine_runs.sh: run $i failed" >&2
        exit 1
    fi
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg); $runs processes on core $core"

# The summary lines: engine, case, block, ns/sample, ..., floor ns, ...,
# engine / floor; and the switch lines: engine, case, block, on, off, cost.
awk -v runs="$runs" '
    function median(list, n,    a, i, j, t) {
        n = split(list, a, " ")
        for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j - 1] + 0 > a[j] + 0; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
        return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
    }
    function low(list,    a, n, i, m) { n = split(list, a, " "); m = a[1]; for (i = 2; i <= n; i++) if (a[i] + 0 < m + 0) m = a[i]; return m }
    function high(list,    a, n, i, m) { n = split(list, a, " "); m = a[1]; for (i = 2; i <= n; i++) if (a[i] + 0 > m + 0) m = a[i]; return m }
    /^Engine cost/ { part = "cost"; next }
    /^Floating-point switch/ { part = "switch"; next }
    /^$/ { part = "" }
    part == "cost" && $1 ~ /^(repeat|oneshot)$/ {
        key = sprintf("%-8s %-5s %6s", $1, $2, $3)
        if (!(key in engine)) order[++costs] = key
        engine[key] = engine[key] " " $4; floor[key] = floor[key] " " $7; ratio[key] = ratio[key] " " substr($10, 1, length($10) - 1)
    }
    part == "switch" && $1 ~ /^(repeat|oneshot)$/ {
        key = sprintf("%-8s %-5s %6s", $1, $2, $4)
        if (!(key in cost)) switchOrder[++switches] = key
        c = $0; sub(/.*cost +/, "", c); sub(/%.*/, "", c)
        cost[key] = cost[key] " " c
    }
    END {
        printf "\nEngine cost per output sample, medians over %d processes (lowest .. highest):\n", runs
        printf "%-8s %-5s %6s %10s %16s %10s %9s %16s\n", "engine", "case", "block", "ns/sample", "(range)", "floor ns", "eng/floor", "(range)"
        for (i = 1; i <= costs; i++) {
            k = order[i]
            printf "%s %10.2f %7.2f .. %-6.2f %10.2f %8.2fx %8.2f .. %-6.2f\n", k, median(engine[k]), low(engine[k]),
                   high(engine[k]), median(floor[k]), median(ratio[k]), low(ratio[k]), high(ratio[k])
        }
        if (switches > 0) printf "\nFloating-point switch, cost in %%, medians over %d processes (lowest .. highest):\n", runs
        for (i = 1; i <= switches; i++) {
            k = switchOrder[i]
            printf "%s %+7.1f %7.1f .. %-6.1f\n", k, median(cost[k]), low(cost[k]), high(cost[k])
        }
    }
' "$WORK"/run*.txt
