#!/usr/bin/env bash
# One sale at the simulated cash device, start to finish.
#
#   examples/demo.sh [build directory]        (default: build)
#
# Starts kxsim on a free loopback port, runs kxdemo against it (the cash register's
# side: every interface call with its result and every callback), stops kxsim again
# and shows where the log files went. Leaves no process behind; exits with kxdemo's
# result (0 when the sale went through).
#
# With KX_DEMO_PANEL=1 kxsim also serves its web panel (--http on a free loopback
# port): the demo prints the panel's address and keeps the simulator up for
# KX_DEMO_PANEL_SECONDS (default 60) after the sale, so the sale can be looked at in
# a browser; Ctrl-C ends the wait.
set -u

BUILD="${1:-build}"
BUILD="$(cd "$BUILD" 2>/dev/null && pwd)" || { echo "demo: no build directory ${1:-build}" >&2; exit 1; }
BIN="$BUILD/bin"
for program in kxsim kxdemo; do
    if [ ! -x "$BIN/$program" ]; then
        echo "demo: $BIN/$program is missing; build first (make build)" >&2
        exit 1
    fi
done

# The libraries write their log files here (KXLOGS); the simulator its trace.
# A directory given in KXLOGS is used as it is; the default one starts empty each run.
if [ -n "${KXLOGS:-}" ]; then
    LOGS="$KXLOGS"
    mkdir -p "$LOGS" || exit 1
else
    LOGS="$BUILD/demo-logs"
    rm -rf "$LOGS"
    mkdir -p "$LOGS" || exit 1
fi
LOGS="$(cd "$LOGS" && pwd)"
export KXLOGS="$LOGS"

# The programs find the libraries in $BUILD/lib by their run path; the search path
# covers builds whose loader does not look there (sanitizer builds).
export LD_LIBRARY_PATH="$BUILD/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"

WORK="$(mktemp -d "${TMPDIR:-/tmp}/kxdemo.XXXXXX")" || exit 1
# Settings files without entries: every setting at its built-in default.
mkdir -p "$WORK/config"
: >"$WORK/config/kxlogics.ini"
: >"$WORK/config/wirello.ini"
: >"$WORK/config/kxlang.ini"
export KXCONFIG="$WORK/config"

# The device's cash content: the standard mix, but only five 10.00 notes, with five
# counting as low, so that paying change out leaves them low and the device says so.
CONTENT="10000:10:2,5000:20:3,2000:30:5,1000:5:5,500:30:5,200:50:10,100:50:10,50:50:10"
CONTENT="$CONTENT,20:50:10,10:50:10,5:50:10,2:50:10,1:50:10"

SIM_PID=""
cleanup() {
    if [ -n "$SIM_PID" ] && kill -0 "$SIM_PID" 2>/dev/null; then
        kill -TERM "$SIM_PID" 2>/dev/null
        for _ in $(seq 1 50); do
            kill -0 "$SIM_PID" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL "$SIM_PID" 2>/dev/null
    fi
    [ -n "$SIM_PID" ] && wait "$SIM_PID" 2>/dev/null
    exec 3>&-
    rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The simulator reads its control lines (the customer's actions) from a FIFO. This
# shell keeps the FIFO open, so the simulator never sees the end of its input early.
mkfifo "$WORK/customer" || exit 1
exec 3<>"$WORK/customer"
PANEL_ARGS=""
[ "${KX_DEMO_PANEL:-0}" = 1 ] && PANEL_ARGS="--http 127.0.0.1:0"
# shellcheck disable=SC2086 # PANEL_ARGS is two words or none
"$BIN/kxsim" --listen 127.0.0.1:0 $PANEL_ARGS --content "$CONTENT" --trace "$LOGS/kxsim.trace" <&3 >"$WORK/kxsim.out" 2>&1 &
SIM_PID=$!

PORT=""
for _ in $(seq 1 100); do
    PORT="$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9][0-9]*\).*/\1/p' "$WORK/kxsim.out" | head -n 1)"
    [ -n "$PORT" ] && break
    kill -0 "$SIM_PID" 2>/dev/null || break
    sleep 0.1
done
if [ -z "$PORT" ]; then
    echo "demo: the simulator did not start:" >&2
    cat "$WORK/kxsim.out" >&2
    exit 1
fi
echo "Simulated cash device kxsim (pid $SIM_PID) listening on 127.0.0.1:$PORT"
PANEL=""
if [ -n "$PANEL_ARGS" ]; then
    for _ in $(seq 1 50); do
        PANEL="$(sed -n 's/^panel \(http:[^ ]*\)$/\1/p' "$WORK/kxsim.out" | head -n 1)"
        [ -n "$PANEL" ] && break
        sleep 0.1
    done
    echo "Its panel: $PANEL (open it in a browser)"
fi
echo

"$BIN/kxdemo" --port "Type:RS232;Name:127.0.0.1:$PORT;" --customer "$WORK/customer"
RESULT=$?

if [ -n "$PANEL" ]; then
    SECONDS_UP="${KX_DEMO_PANEL_SECONDS:-60}"
    echo
    echo "The simulator stays up for ${SECONDS_UP} s: the panel $PANEL shows the sale (Ctrl-C ends it)."
    sleep "$SECONDS_UP"
fi

cleanup
SIM_LEFT="$SIM_PID"
SIM_PID=""
trap - EXIT
if kill -0 "$SIM_LEFT" 2>/dev/null; then
    echo "demo: the simulator (pid $SIM_LEFT) did not stop" >&2
    RESULT=1
else
    echo
    echo "Simulator (pid $SIM_LEFT) stopped."
fi

echo
echo "Log files (KXLOGS=$LOGS):"
for file in "$LOGS"/*; do
    [ -f "$file" ] || continue
    printf '  %-48s %8s bytes\n' "$file" "$(wc -c <"$file" | tr -d ' ')"
done
echo "  kxapi_*: every interface call and result; kxlogic_*: the session logic and its"
echo "  device requests; kxerror_*: errors only; KX*: the driver; kxsim.trace: the simulator."
exit "$RESULT"
