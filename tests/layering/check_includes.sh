#!/bin/sh
# check_includes.sh <top of the tree>
#
# Reads every quoted #include of the C and C++ files in the tree and checks it
# against the layers: which directory may include from which. The include roots
# of the build stop most wrong includes from compiling; this also catches what the
# roots cannot see: an edge inside one library (the gateway including the session
# logic above it), an include that climbs out with "../", and one that does not
# resolve at all. Prints one line per fault and exits 1 when there is any.
#
# Layers, from the bottom:
#   include/        the public header, for everyone
#   common/         beneath both libraries
#   driver/         the driver library (driver/ports/ with it), over common/
#   logging/        the logic library's logger, over common/
#   gateway/        the logic library's door to the driver, over logging/
#   logic/          the session logic, over the gateway and the logger
#   api/            the exported interface, over the session logic
#   sim/, clients/, utils/<tool>/, examples/, bench/, fuzz/   beside the libraries
#                   (sim/ decodes frames in words with utils/kxlog/'s code, for its
#                   web panel; clients/ take the words of result codes and device
#                   status from common/; fuzz/ reaches the code it fuzzes, sim/'s too)
#   tests/          everything but fuzz/ and bench/; tests/support/ also for those two
# kxcheck runs the session logic, but reaches it only through its probe entry
# (logic/verification_probe.h): none of the session's internals.
set -u

top=${1:?usage: check_includes.sh <top of the tree>}
cd "$top" || exit 2

# A file or directory of the tree -> its layer.
layer_of() {
    case "$1" in
    api/*) echo api ;;
    logic/*) echo logic ;;
    gateway/*) echo gateway ;;
    logging/*) echo logging ;;
    common/*) echo common ;;
    include/*) echo include ;;
    driver/*) echo driver ;;
    sim/*) echo sim ;;
    clients/*) echo clients ;;
    utils/*/*) echo "$1" | cut -d/ -f1-2 ;;
    examples/*) echo examples ;;
    bench/*) echo bench ;;
    fuzz/*) echo fuzz ;;
    tests/support/*) echo tests/support ;;
    tests/*) echo tests ;;
    *) echo other ;;
    esac
}

# Layers that a layer may include from, besides itself.
allowed_below() {
    case "$1" in
    api) echo "logic gateway logging common include" ;;
    logic) echo "gateway logging common include" ;;
    gateway) echo "logging common include" ;;
    logging) echo "common include" ;;
    common) echo "include" ;;
    driver) echo "common include" ;;
    sim) echo "utils/kxlog common include" ;;
    clients) echo "common include" ;;
    utils/kxcheck) echo "logic common include" ;;
    utils/*) echo "common include" ;;
    examples) echo "include" ;;
    bench) echo "tests/support include" ;;
    fuzz) echo "tests/support driver logic sim common include" ;;
    tests | tests/support)
        echo "tests tests/support api logic gateway logging common include driver sim clients" \
            "utils/kxcheck utils/kxlog examples"
        ;;
    *) echo "" ;;
    esac
}

# Includes allowed for now although they cross a layer: "file include" per line. One
# that no longer occurs is reported too, so that the list only shrinks.
exceptions=${KX_LAYER_EXCEPTIONS-""}

faults=0
used_exceptions=""

report() {
    echo "$1"
    faults=$((faults + 1))
}

is_exception() {
    printf '%s\n' "$exceptions" | grep -qxF "$1 $2"
}

list=$(mktemp) || exit 2
files=$(find api logic gateway logging common include driver sim clients utils examples bench \
    fuzz tests -type f \( -name '*.c' -o -name '*.cpp' -o -name '*.h' \) 2>/dev/null | sort)

for file in $files; do
    dir=$(dirname "$file")
    from=$(layer_of "$file")
    grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" |
        sed 's/^\([0-9]*\):[^"]*"\([^"]*\)".*/\1 \2/' >"$list"
    while read -r line name; do
        where="$file:$line: \"$name\""
        case "$name" in
        ../* | */../* | */..)
            report "$where climbs out of its directory"
            continue
            ;;
        esac
        if [ -f "$dir/$name" ]; then
            target="$dir/$name"
        elif [ -f "$name" ] && [ "${name#*/}" != "$name" ]; then
            target=$name
        elif [ -f "include/$name" ]; then
            target="include/$name"
        elif { [ "$from" = tests ] || [ "$from" = tests/support ] || [ "$from" = bench ] ||
            [ "$from" = fuzz ]; } &&
            [ -f "tests/$name" ]; then
            target="tests/$name"
        else
            report "$where does not resolve to a file of the tree"
            continue
        fi
        to=$(layer_of "$target")
        [ "$to" = "$from" ] && continue
        ok=no
        for layer in $(allowed_below "$from"); do
            [ "$layer" = "$to" ] && ok=yes
        done
        why="$from may not include from $to"
        if [ $ok = yes ] && [ "$from" = utils/kxcheck ] && [ "$to" = logic ] &&
            [ "$target" != logic/verification_probe.h ]; then
            ok=no
            why="utils/kxcheck reaches logic only through logic/verification_probe.h"
        fi
        [ $ok = yes ] && continue
        if is_exception "$file" "$name"; then
            used_exceptions="$used_exceptions
$file $name"
            continue
        fi
        report "$where: $why"
    done <"$list"
done
rm -f "$list"

printf '%s\n' "$exceptions" | while read -r file name; do
    [ -z "$file" ] && continue
    if ! printf '%s\n' "$used_exceptions" | grep -qxF "$file $name"; then
        echo "exception \"$file $name\" no longer occurs: remove it from check_includes.sh"
        # A subshell: the count goes through the exit status.
        exit 1
    fi
done || faults=$((faults + 1))

if [ $faults -ne 0 ]; then
    echo "$faults include fault(s)"
    exit 1
fi
echo "includes follow the layers"
