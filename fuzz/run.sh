#!/bin/sh
# Builds the fuzz targets with clang and runs each one:
#   1. over its seed corpus in fuzz/corpus/<name> (regression: every input once),
#   2. for SECONDS seconds on fresh inputs (new corpus entries go to a scratch
#      directory, never into the repository; a crash input is kept in
#      BUILD/fuzz/findings/<name> and ends the script with status 1).
# Usage: fuzz/run.sh [SECONDS]   (default 60; 0 runs the regression only)
# Environment: KX_FUZZ_BUILD (build directory, default build-fuzz), JOBS (4),
# KX_FUZZ_PARALLEL (targets run at once, default the number of cores).
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${1:-60}
build=${KX_FUZZ_BUILD:-build-fuzz}
mkdir -p "$build"
build=$(cd "$build" && pwd)
jobs=${JOBS:-4}
targets="frame_receiver device_messages cash_levels profile settings_string lang_ini panel_command"

if ! command -v clang++ >/dev/null 2>&1; then
    echo "fuzz/run.sh: clang++ is needed (apt-get install clang)" >&2
    exit 2
fi

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DKX_FUZZ=ON -DKX_BUILD_TESTS=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fuzzTargets=""
for name in $targets; do fuzzTargets="$fuzzTargets fuzz_$name"; done
cmake --build "$build" -j "$jobs" --target $fuzzTargets >/dev/null

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
# Logs and configuration of the targets go below here, removed at the end.
export TMPDIR="$build/fuzz/tmp"
rm -rf "$TMPDIR"
mkdir -p "$TMPDIR"
# One target: its seed inputs, then fresh inputs. What it prints goes to
# BUILD/fuzz/<name>.out, its result (0 or 1) to BUILD/fuzz/<name>.status.
fuzz_one() {
    name=$1
    fuzzer="$build/fuzz/fuzz_$name"
    corpus="$root/fuzz/corpus/$name"
    dict="$root/fuzz/dict/$name.dict"
    findings="$build/fuzz/findings/$name"
    scratch="$build/fuzz/scratch/$name"
    mkdir -p "$findings" "$scratch"
    dictArg=""
    [ -f "$dict" ] && dictArg="-dict=$dict"

    echo "== $name: regression over $(ls "$corpus" | wc -l) inputs"
    if ! "$fuzzer" -runs=0 "$corpus" >"$build/fuzz/$name.regression.log" 2>&1; then
        echo "FAILED: $name regression (log: $build/fuzz/$name.regression.log)"
        tail -n 30 "$build/fuzz/$name.regression.log"
        return 1
    fi
    if [ "$seconds" -gt 0 ]; then
        echo "== $name: ${seconds}s fresh"
        if ! "$fuzzer" $dictArg -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
                -artifact_prefix="$findings/" -print_final_stats=1 "$scratch" "$corpus" \
                >"$build/fuzz/$name.fresh.log" 2>&1; then
            echo "FAILED: $name found a crash; inputs in $findings (log: $build/fuzz/$name.fresh.log)"
            tail -n 40 "$build/fuzz/$name.fresh.log"
            return 1
        fi
        grep -E "stat::number_of_executed_units|cov:" "$build/fuzz/$name.fresh.log" | tail -n 2
    fi
    return 0
}

# Each target runs on one core; as many run at once as there are cores (KX_FUZZ_PARALLEL),
# each for the full time. Their reports are printed in the order of the list.
parallel=${KX_FUZZ_PARALLEL:-$(nproc 2>/dev/null || echo 1)}
[ "$parallel" -ge 1 ] 2>/dev/null || parallel=1
status=0
set -- $targets
while [ "$#" -gt 0 ]; do
    batch=""
    while [ "$#" -gt 0 ] && [ "$(echo $batch | wc -w)" -lt "$parallel" ]; do
        batch="$batch $1"
        shift
    done
    for name in $batch; do
        (
            if fuzz_one "$name" >"$build/fuzz/$name.out" 2>&1; then result=0; else result=1; fi
            echo "$result" >"$build/fuzz/$name.status"
        ) &
    done
    wait
    for name in $batch; do
        cat "$build/fuzz/$name.out"
        [ "$(cat "$build/fuzz/$name.status" 2>/dev/null)" = 0 ] || status=1
    done
done
rm -rf "$TMPDIR"
[ "$status" -eq 0 ] && echo "fuzz: all targets clean"
exit "$status"
