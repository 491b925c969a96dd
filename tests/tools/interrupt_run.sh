#!/bin/sh
# Interrupts a run of the tool as Ctrl+C does and checks what it leaves.
#   interrupt_run.sh FOLDER PATTERN COMMAND...
# empties FOLDER, runs COMMAND, waits until a name in
# FOLDER matches the shell PATTERN (the run is under way), sends SIGINT
# (under wine that is the console's Ctrl+C), and checks that the run ends
# with exit status 130 and that FOLDER is empty afterwards. With
# INTERRUPT_STDIN=pipe the run's standard input is a pipe that stays open and
# empty, so that a run reading it waits there.
set -u
folder=$1
pattern=$2
shift 2
rm -rf "$folder"
mkdir -p "$folder"
# A shell without job control starts background commands with SIGINT
# ignored, and the tool keeps a signal ignored that it was started with:
# env gives it the default back.
writer=""
if [ "${INTERRUPT_STDIN:-}" = pipe ]; then
    rm -f "$folder.fifo"
    mkfifo "$folder.fifo"
    sleep 60 >"$folder.fifo" &
    writer=$!
    env --default-signal=INT "$@" <"$folder.fifo" >"$folder.out" 2>&1 &
else
    env --default-signal=INT "$@" >"$folder.out" 2>&1 &
fi
run=$!

started=no
tries=0
while [ $tries -lt 600 ]; do
    for name in "$folder"/$pattern; do
        [ -e "$name" ] && started=yes
    done
    [ $started = yes ] && break
    kill -0 $run 2>/dev/null || break
    sleep 0.05
    tries=$((tries + 1))
done
if [ $started = no ]; then
    kill -KILL $run 2>/dev/null
    wait $run
    [ -n "$writer" ] && kill $writer 2>/dev/null && rm -f "$folder.fifo"
    echo "nothing matching $pattern appeared in $folder; the run said:"
    cat "$folder.out"
    exit 1
fi
# A moment more, so that the run is well inside its work.
sleep 0.5
kill -INT $run
wait $run
status=$?
if [ -n "$writer" ]; then
    kill $writer 2>/dev/null
    rm -f "$folder.fifo"
fi
left=$(ls -A "$folder")
echo "exit status $status; the run said:"
cat "$folder.out"
failed=0
if [ $status -ne 130 ]; then
    echo "exit status $status, expected 130"
    failed=1
fi
if [ -n "$left" ]; then
    echo "left in $folder: $left"
    failed=1
fi
exit $failed
