#!/bin/sh
# check_includes_test.sh <check_includes.sh>
#
# Runs the include check on a small tree of its own: each wrong include must be
# reported with its file and line, each right one must pass, a clean tree must pass,
# and an exception that no longer occurs must fail.
set -u

check=${1:?usage: check_includes_test.sh <check_includes.sh>}
work=$(mktemp -d) || exit 2
trap 'rm -rf "$work" "$work.out"' EXIT
failures=0

fail() {
    echo "FAIL: $1"
    failures=$((failures + 1))
}

put() {  # put <file> <include>...
    mkdir -p "$work/$(dirname "$1")"
    file=$1
    shift
    : >"$work/$file"
    for name in "$@"; do
        printf '#include "%s"\n' "$name" >>"$work/$file"
    done
}

# Headers that the includes below reach.
put include/kxlogics.h
put common/profile.h
put logging/KXLogicsLogger.h "common/profile.h"
put logic/session_globals.h "kxlogics.h"
put logic/verification_probe.h
put gateway/CWirello.h "logging/KXLogicsLogger.h"
put driver/driver_globals.h "common/profile.h"
put fuzz/buffer_port.h "driver/driver_globals.h"
put tests/harness/kxsim_process.h
put tests/support/fast_device.h
put bench/bench_process.h "kxlogics.h"

# Right includes.
put logic/op_payout.cpp "logic/session_globals.h" "gateway/CWirello.h" "kxlogics.h"
put driver/ports/CTcpLinux.cpp "driver/driver_globals.h" "common/profile.h"
put tests/faults/receiver_test.cpp "harness/kxsim_process.h" "driver/driver_globals.h" \
    "tests/support/fast_device.h"
put bench/kxbench.cpp "bench/bench_process.h" "tests/support/fast_device.h"
put utils/kxcheck/device_session.cpp "logic/verification_probe.h" "common/profile.h"

run() {  # run <exceptions>; output in $work.out, status in $status
    KX_LAYER_EXCEPTIONS=$1 sh "$check" "$work" >"$work.out" 2>&1
    status=$?
}

run ""
[ $status -eq 0 ] || fail "a tree of right includes is refused: $(cat "$work.out")"

# Wrong includes, each with the line the check must print.
put driver/KXLogg.cpp "common/profile.h" "logging/KXLogicsLogger.h"
put gateway/driver_lifecycle.cpp "gateway/CWirello.h" "logic/session_globals.h"
put driver/link_sender.cpp "../common/profile.h"
put tests/faults/script_test.cpp "fuzz/buffer_port.h"
put bench/kxbench2.cpp "harness/kxsim_process.h"
put sim/trace.cpp "no_such_header.h"
put clients/kx_loop.cpp "common/profile.h" "logic/session_globals.h"
put utils/kxcheck/link_probe.cpp "common/profile.h" "logic/session_globals.h"
run ""
[ $status -eq 1 ] || fail "wrong includes pass (status $status)"
for expected in \
    'driver/KXLogg.cpp:2: "logging/KXLogicsLogger.h": driver may not include from logging' \
    'gateway/driver_lifecycle.cpp:2: "logic/session_globals.h": gateway may not include from logic' \
    'driver/link_sender.cpp:1: "../common/profile.h" climbs out of its directory' \
    'tests/faults/script_test.cpp:1: "fuzz/buffer_port.h": tests may not include from fuzz' \
    'bench/kxbench2.cpp:1: "harness/kxsim_process.h": bench may not include from tests' \
    'sim/trace.cpp:1: "no_such_header.h" does not resolve to a file of the tree' \
    'clients/kx_loop.cpp:2: "logic/session_globals.h": clients may not include from logic' \
    'utils/kxcheck/link_probe.cpp:2: "logic/session_globals.h": utils/kxcheck reaches logic only through logic/verification_probe.h' \
    '8 include fault(s)'; do
    grep -qxF "$expected" "$work.out" || fail "not reported: $expected"
done
if grep -q 'op_payout\|CTcpLinux\|receiver_test\|kxbench.cpp\|device_session' "$work.out"; then
    fail "a right include is reported: $(cat "$work.out")"
fi

# An exception lets its one include pass, and only that one.
run "tests/faults/script_test.cpp fuzz/buffer_port.h"
grep -q 'script_test' "$work.out" && fail "the exception does not hold"
grep -qxF '7 include fault(s)' "$work.out" || fail "the exception lets more pass: $(cat "$work.out")"

# An exception that no longer occurs fails the check.
rm -f "$work/driver/KXLogg.cpp" "$work/gateway/driver_lifecycle.cpp" "$work/driver/link_sender.cpp" \
    "$work/tests/faults/script_test.cpp" "$work/bench/kxbench2.cpp" "$work/sim/trace.cpp" \
    "$work/clients/kx_loop.cpp" "$work/utils/kxcheck/link_probe.cpp"
run "tests/faults/script_test.cpp fuzz/buffer_port.h"
[ $status -eq 1 ] || fail "a stale exception passes"
grep -q 'no longer occurs' "$work.out" || fail "a stale exception is not named: $(cat "$work.out")"

rm -f "$work.out"
if [ $failures -ne 0 ]; then
    exit 1
fi
echo "the include check reports every wrong include and only those"
