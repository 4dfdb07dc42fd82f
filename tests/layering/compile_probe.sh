#!/bin/sh
# compile_probe.sh <c++ compiler> <resolves|missing> <header> <include root>...
#
# Compiles a file holding only #include "<header>" with the given include roots.
# "resolves": it must compile. "missing": it must fail because that header is not
# found (any other failure does not count).
set -u

compiler=${1:?usage: compile_probe.sh <compiler> <resolves|missing> <header> <root>...}
expect=${2:?}
header=${3:?}
shift 3

work=$(mktemp -d) || exit 2
trap 'rm -rf "$work"' EXIT
printf '#include "%s"\n' "$header" >"$work/probe.cpp"
flags=""
for root in "$@"; do
    flags="$flags -I$root"
done

# shellcheck disable=SC2086 # one flag per root
"$compiler" -std=c++17 -fsyntax-only $flags "$work/probe.cpp" >"$work/out" 2>&1
status=$?

case "$expect" in
resolves)
    if [ $status -ne 0 ]; then
        echo "\"$header\" does not compile with roots $*:"
        cat "$work/out"
        exit 1
    fi
    ;;
missing)
    if [ $status -eq 0 ]; then
        echo "\"$header\" resolves with roots $*, it should not"
        exit 1
    fi
    if ! grep -qF "$header: No such file or directory" "$work/out"; then
        echo "\"$header\" fails for another reason than not being found:"
        cat "$work/out"
        exit 1
    fi
    ;;
*)
    echo "expectation must be resolves or missing, not $expect"
    exit 2
    ;;
esac
echo "\"$header\" $expect as it should"
