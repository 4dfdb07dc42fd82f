#!/bin/sh
# The C sketch in doc/interface.md ("A complete sale") compiles cleanly against the
# public header, so the documentation keeps up with the interface.
#
#   test_doc_example.sh SOURCE_DIR C_COMPILER
set -u
source=$1
cc=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/kxdoc.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
awk '/^## A complete sale/ { inside = 1; next }
     /^## / { inside = 0 }
     inside && /^    / { sub(/^    /, ""); print }' "$source/doc/interface.md" > "$work/sale.c"
[ -s "$work/sale.c" ] || { echo "FAILED: no code under \"A complete sale\" in doc/interface.md"; exit 1; }
if ! "$cc" -std=c11 -Wall -Wextra -Werror -fsyntax-only -I"$source/include" "$work/sale.c"; then
    echo "FAILED: the sketch of doc/interface.md does not compile:"
    cat -n "$work/sale.c"
    exit 1
fi
echo "PASSED: the sketch of doc/interface.md compiles ($(wc -l < "$work/sale.c") lines)"
