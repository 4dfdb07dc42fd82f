#!/bin/sh
# ABI record of the two libraries and of the public header.
#
#   abi/check.sh LIBDIR HEADER CC            compare the build with the record
#   abi/check.sh --update LIBDIR HEADER CC   rewrite the record from the build
#
# Recorded, in abi/:
#   libkxlogics.so.2.symbols, libwirello.so.1.symbols
#       the dynamic symbols each library defines (nm -D --defined-only: type and name)
#   kxlogics.h.decl
#       the header's declarations without comments, one per line: every type, enum
#       value, buffer size, callback typedef and function prototype. Layout-only edits
#       (comments, line breaks, indentation) do not change it.
# A difference is printed as a diff (- recorded, + built) and the check fails. When the
# change is meant (a new function, a changed type), update the record on purpose
# (cmake --build build --target kx_abi_update) and commit the files in abi/ with it.
set -u
here=$(cd "$(dirname "$0")" && pwd)

update=0
if [ "${1:-}" = "--update" ]; then
    update=1
    shift
fi
if [ $# -ne 3 ]; then
    echo "usage: $0 [--update] LIBDIR HEADER CC" >&2
    exit 2
fi
libdir=$1
header=$2
cc=$3

work=$(mktemp -d "${TMPDIR:-/tmp}/kxabi.XXXXXX") || exit 2
trap 'rm -rf "$work"' EXIT

symbols() {
    nm -D --defined-only "$1" | awk 'NF >= 3 { print $2, $3 }' | LC_ALL=C sort
}

# Declarations of the header: comments removed by the compiler's preprocessor (no
# macro expanded), white space folded, one declaration or directive per line.
declarations() {
    "$cc" -fpreprocessed -dD -E -P -x c "$1" 2>/dev/null | awk '
        function flush(   n, i, parts, piece) {
            gsub(/[ \t]+/, " ", buffer)
            gsub(/;/, ";\n", buffer)
            gsub(/\{/, "{\n", buffer)
            gsub(/\}/, "\n}", buffer)
            n = split(buffer, parts, "\n")
            for (i = 1; i <= n; i++) {
                piece = parts[i]
                sub(/^ +/, "", piece)
                sub(/ +$/, "", piece)
                if (piece != "") print piece
            }
            buffer = ""
        }
        /^[ \t]*#/ {
            flush()
            line = $0
            gsub(/[ \t]+/, " ", line)
            sub(/^ +/, "", line)
            sub(/ +$/, "", line)
            print line
            next
        }
        { buffer = buffer " " $0 }
        END { flush() }'
}

status=0
for lib in libkxlogics.so.2 libwirello.so.1; do
    if [ ! -f "$libdir/$lib" ]; then
        echo "abi: $libdir/$lib not found" >&2
        exit 2
    fi
    symbols "$libdir/$lib" > "$work/$lib.symbols"
done
if [ ! -f "$header" ]; then
    echo "abi: $header not found" >&2
    exit 2
fi
declarations "$header" > "$work/kxlogics.h.decl"
if [ ! -s "$work/kxlogics.h.decl" ]; then
    echo "abi: no declarations read from $header with $cc" >&2
    exit 2
fi

for record in libkxlogics.so.2.symbols libwirello.so.1.symbols kxlogics.h.decl; do
    if [ "$update" -eq 1 ]; then
        cp "$work/$record" "$here/$record"
        echo "abi: recorded $here/$record"
    elif [ ! -f "$here/$record" ]; then
        echo "abi: no record $here/$record (create it with --update)" >&2
        status=1
    elif ! cmp -s "$here/$record" "$work/$record"; then
        echo "abi: $record differs from the record (- recorded, + built):"
        diff -u "$here/$record" "$work/$record" | sed -n '3,$p'
        status=1
    else
        echo "abi: $record matches the record"
    fi
done
if [ "$status" -ne 0 ]; then
    echo "abi: the exported interface changed. If that is meant, run"
    echo "     cmake --build <build dir> --target kx_abi_update"
    echo "     and commit the updated files in abi/ (see abi/README.md)."
fi
exit "$status"
