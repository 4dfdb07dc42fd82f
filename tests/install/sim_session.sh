# Shell helpers for the install tests: a kxsim on a free loopback port.
#   sim_start KXSIM TRACE   starts it, sets SIM_PID, SIM_PORT and SIM_CONTROL (the FIFO
#                           its standard input reads from); returns 1 on failure
#   sim_stop                stops it (SIGTERM, then SIGKILL) and waits for it
# The simulator reads control lines from a FIFO that this shell keeps open on fd 8;
# sim_send LINE writes one.

SIM_PID=""
SIM_PORT=""
SIM_CONTROL=""

sim_start() {
    sim_dir=$(mktemp -d "${TMPDIR:-/tmp}/kxsim.XXXXXX") || return 1
    SIM_CONTROL="$sim_dir/control"
    mkfifo "$SIM_CONTROL" || return 1
    exec 8<>"$sim_dir/control"
    "$1" --listen 127.0.0.1:0 --trace "$2" <&8 >"$sim_dir/out" 2>&1 &
    SIM_PID=$!
    tries=0
    while [ $tries -lt 100 ]; do
        SIM_PORT=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9][0-9]*\).*/\1/p' "$sim_dir/out" | head -n 1)
        [ -n "$SIM_PORT" ] && return 0
        kill -0 "$SIM_PID" 2>/dev/null || break
        sleep 0.1
        tries=$((tries + 1))
    done
    echo "kxsim did not report its port:" >&2
    cat "$sim_dir/out" >&2
    return 1
}

sim_send() {
    printf '%s\n' "$1" >&8
}

sim_stop() {
    if [ -n "$SIM_PID" ]; then
        kill -TERM "$SIM_PID" 2>/dev/null
        tries=0
        while kill -0 "$SIM_PID" 2>/dev/null && [ $tries -lt 50 ]; do
            sleep 0.1
            tries=$((tries + 1))
        done
        kill -KILL "$SIM_PID" 2>/dev/null
        wait "$SIM_PID" 2>/dev/null
        SIM_PID=""
    fi
    exec 8>&-
    [ -n "${sim_dir:-}" ] && rm -rf "$sim_dir"
    sim_dir=""
}
