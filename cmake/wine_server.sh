#!/bin/sh
# Starts or stops the wine environment the Windows build's tests run in.
#   wine_server.sh start <prefix>   initialise <prefix> once, start a persistent wineserver
#   wine_server.sh stop  <prefix>   stop that wineserver and the wine processes under it
# A persistent server spares every test executable the seconds wine needs to
# bring up its server and system processes.
set -eu
action=${1:?usage: wine_server.sh start|stop <prefix>}
prefix=${2:?usage: wine_server.sh start|stop <prefix>}

export WINEPREFIX="$prefix" WINEDEBUG=-all WINEARCH=win32 WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY

case "$action" in
start)
    mkdir -p "$prefix"
    # Every output goes to a log: a process left running that still held
    # ctest's pipe would keep this test from ever finishing.
    log="$prefix.log"
    if [ ! -f "$prefix/system.reg" ]; then
        echo "initialising wine prefix $prefix"
        wine wineboot --init </dev/null >>"$log" 2>&1
        # The server writes the registry files when it exits.
        wineserver -w </dev/null >>"$log" 2>&1
    fi
    if [ ! -f "$prefix/system.reg" ]; then
        echo "wine prefix $prefix was not initialised; see $log" >&2
        exit 1
    fi
    # Fails when a server for this prefix runs already (a run that was cut
    # short leaves one); that server serves just as well.
    wineserver -p </dev/null >>"$log" 2>&1 || echo "wineserver was running already"
    # Bring up wine's system processes (services.exe and the rest) now, with
    # their output in the log: started by the first test they would inherit
    # that test's output pipe and keep it open.
    wine cmd /c exit </dev/null >>"$log" 2>&1
    echo "wineserver running for $prefix"
    ;;
stop)
    if [ -d "$prefix" ]; then
        wineserver -k </dev/null >/dev/null 2>&1 || true
    fi
    ;;
*)
    echo "unknown action: $action" >&2
    exit 2
    ;;
esac
