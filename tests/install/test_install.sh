#!/bin/sh
# Installs the build into a temporary prefix, checks what lands where, moves the
# prefix elsewhere (the installed files must not depend on the prefix they were
# installed under), builds examples/sale_example.c against the installed tree through
# pkg-config and through find_package(kxlogics), and runs both builds against the
# installed kxsim. Exit 77: skipped (the reason is printed).
#
#   test_install.sh BUILD_DIR SOURCE_DIR C_COMPILER CMAKE SANITIZERS
set -u
build=$1
source=$2
cc=$3
cmake=$4
sanitize=${5:-}

skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAILED: $*"; exit 1; }

[ -z "$sanitize" ] || skip "sanitizer build ($sanitize): a program built without the sanitizer cannot load these libraries"
example="$source/examples/sale_example.c"
[ -f "$example" ] || skip "$example does not exist"
command -v pkg-config >/dev/null 2>&1 || fail "pkg-config is not installed"

. "$source/tests/install/sim_session.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/kxinstall.XXXXXX") || exit 1
trap 'sim_stop; rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/config" "$work/logs" "$work/run"
export HOME="$work/home" KXCONFIG="$work/config" KXLOGS="$work/logs"
unset LOGFILE KOVANTRIX

# --- install
"$cmake" --install "$build" --prefix "$work/first" >"$work/install.log" 2>&1 ||
    { cat "$work/install.log"; fail "cmake --install"; }
mv "$work/first" "$work/prefix" || exit 1
prefix="$work/prefix"

libdir=$(sed -n 's/^libdir=\${prefix}\///p' "$prefix"/lib*/pkgconfig/kxlogics.pc 2>/dev/null | head -n 1)
[ -n "$libdir" ] || fail "no kxlogics.pc with a libdir under the prefix"
echo "installed into $prefix (library directory $libdir)"

missing=""
for f in "$libdir/libkxlogics.so.2.4.2.5" "$libdir/libkxlogics.so.2" "$libdir/libkxlogics.so" \
         "$libdir/libwirello.so.1.4.5.0" "$libdir/libwirello.so.1" "$libdir/libwirello.so" \
         include/kxlogics.h "$libdir/pkgconfig/kxlogics.pc" \
         "$libdir/cmake/kxlogics/kxlogicsConfig.cmake" \
         "$libdir/cmake/kxlogics/kxlogicsConfigVersion.cmake" \
         "$libdir/cmake/kxlogics/kxlogicsTargets.cmake" \
         bin/kx_loop bin/tools bin/kxclient bin/kxsim bin/kxcheck bin/kxlog \
         share/man/man1/kx_loop.1.gz share/man/man1/tools.1.gz share/man/man1/kxclient.1.gz \
         share/man/man1/kxsim.1.gz share/man/man1/kxdemo.1.gz share/man/man1/kxcheck.1.gz \
         share/man/man1/kxlog.1.gz share/doc/kxlogics/README.md \
         share/doc/kxlogics/doc/interface.md share/doc/kxlogics/doc/configuration.md \
         share/doc/kxlogics/examples/sale_example.c \
         share/doc/kxlogics/examples/config/kxlogics.ini \
         share/doc/kxlogics/examples/config/wirello.ini \
         share/doc/kxlogics/examples/config/kxlang.ini; do
    [ -e "$prefix/$f" ] || missing="$missing $f"
done
[ -z "$missing" ] || fail "not installed:$missing"
for link in libkxlogics.so.2:libkxlogics.so.2.4.2.5 libkxlogics.so:libkxlogics.so.2 \
            libwirello.so.1:libwirello.so.1.4.5.0 libwirello.so:libwirello.so.1; do
    name=${link%%:*}
    target=${link#*:}
    [ "$(readlink "$prefix/$libdir/$name")" = "$target" ] ||
        fail "$libdir/$name is not a link to $target"
done
readelf -d "$prefix/$libdir/libkxlogics.so.2" | grep -q 'Library soname: \[libkxlogics.so.2\]' ||
    fail "SONAME of libkxlogics.so.2"
readelf -d "$prefix/$libdir/libwirello.so.1" | grep -q 'Library soname: \[libwirello.so.1\]' ||
    fail "SONAME of libwirello.so.1"
echo "files, links and SONAMEs in place"

# --- build the example through pkg-config
export PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
version=$(pkg-config --modversion kxlogics) || fail "pkg-config does not find kxlogics"
[ "$version" = "2.4.2.5" ] || fail "pkg-config version $version"
flags=$(pkg-config --cflags --libs kxlogics)
case "$flags" in *"$prefix/"*) ;; *) fail "pkg-config flags do not point into the prefix: $flags" ;; esac
# shellcheck disable=SC2086
"$cc" -std=c11 -Wall -Wextra -o "$work/sale_pkgconfig" "$example" $flags >"$work/pc.log" 2>&1 ||
    { cat "$work/pc.log"; fail "building the example with pkg-config ($flags)"; }
echo "built with pkg-config: $flags"

# --- build the example through find_package
"$cmake" -S "$source/tests/install/consumer" -B "$work/consumer" \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" \
    -DKX_EXAMPLE_SOURCE="$example" >"$work/consumer.log" 2>&1 &&
    "$cmake" --build "$work/consumer" >>"$work/consumer.log" 2>&1 ||
    { cat "$work/consumer.log"; fail "building the example with find_package(kxlogics)"; }
grep -q "kxlogics_DIR:PATH=$prefix/" "$work/consumer/CMakeCache.txt" ||
    fail "find_package did not find the installed package"
echo "built with find_package(kxlogics)"

# --- run both against the installed simulator
run_sale() {
    name=$1
    shift
    sim_start "$prefix/bin/kxsim" "$work/$name.trace" || fail "starting kxsim"
    settings="Type:RS232;Name:127.0.0.1:$SIM_PORT;"
    ( cd "$work/run" && "$@" "$settings" "$SIM_CONTROL" ) >"$work/$name.out" 2>&1
    rc=$?
    sim_stop
    if [ $rc -ne 0 ]; then
        cat "$work/$name.out"
        echo "--- simulator trace"
        cat "$work/$name.trace"
        fail "$name exited with $rc"
    fi
    grep -q '<- frame' "$work/$name.trace" || fail "$name sent no request to the simulator"
    echo "$name: a sale against kxsim passed"
}
run_sale sale_pkgconfig env LD_LIBRARY_PATH="$prefix/$libdir" "$work/sale_pkgconfig"
# The CMake build runs through the run path the imported target gives it.
run_sale sale_find_package "$work/consumer/sale_example"

# --- an installed client finds the installed library through its own run path
sim_start "$prefix/bin/kxsim" "$work/client.trace" || fail "starting kxsim"
( cd "$work/run" && "$prefix/bin/kxclient" "Type:RS232;Name:127.0.0.1:$SIM_PORT;" a 0 ) \
    >"$work/client.out" 2>&1
rc=$?
sim_stop
grep -q 'Program end' "$work/client.out" || { cat "$work/client.out"; fail "installed kxclient ($rc)"; }
grep -q '<- frame "A' "$work/client.trace" || { cat "$work/client.trace"; fail "installed kxclient sent no login"; }
echo "installed kxclient logged in at kxsim"
echo "PASSED"
