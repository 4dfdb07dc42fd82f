#!/bin/sh
# Builds the three Debian packages with CPack, unpacks them into a scratch root
# (dpkg-deb -x) and checks their names, contents and dependencies, and runs lintian
# on them when it is installed (no errors allowed). Exit 77: skipped (the reason is
# printed).
#
#   test_package.sh BUILD_DIR SOURCE_DIR CPACK SANITIZERS
set -u
build=$1
source=$2
cpack=$3
sanitize=${4:-}
version=2.4.2.5

skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAILED: $*"; exit 1; }

. "$source/tests/install/package_checks.sh"
package_preconditions dpkg-deb dpkg-shlibdeps dpkg

work=$(mktemp -d "${TMPDIR:-/tmp}/kxpackage.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT

"$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; fail "cpack"; }
arch=$(dpkg --print-architecture)
runtime="$work/out/libkxlogics2_${version}_${arch}.deb"
dev="$work/out/libkxlogics-dev_${version}_${arch}.deb"
tools="$work/out/kxlogics-tools_${version}_${arch}.deb"
for deb in "$runtime" "$dev" "$tools"; do
    [ -f "$deb" ] || { ls "$work/out"; fail "no package $(basename "$deb")"; }
done
echo "built: $(cd "$work/out" && ls ./*.deb | tr '\n' ' ')"

root="$work/root"
for deb in "$runtime" "$dev" "$tools"; do
    dpkg-deb -x "$deb" "$root" || fail "dpkg-deb -x $(basename "$deb")"
done

# Which package holds which file.
contents() { dpkg-deb -c "$1" | awk '{ print $6 }' | sed 's|^\./|/|'; }
expect() {
    deb=$1
    shift
    list=$(contents "$deb")
    for f in "$@"; do
        printf '%s\n' "$list" | grep -qx "$f" || fail "$(basename "$deb") lacks $f"
    done
}
refuse() {
    deb=$1
    pattern=$2
    if contents "$deb" | grep -q "$pattern"; then
        fail "$(basename "$deb") holds $(contents "$deb" | grep "$pattern" | head -n 1)"
    fi
}
expect "$runtime" /usr/lib/libkxlogics.so.$version /usr/lib/libkxlogics.so.2 \
    /usr/lib/libwirello.so.1.4.5.0 /usr/lib/libwirello.so.1
refuse "$runtime" '\.so$'
refuse "$runtime" '/include/'
refuse "$runtime" '/bin/'
expect "$dev" /usr/include/kxlogics.h /usr/lib/libkxlogics.so /usr/lib/libwirello.so \
    /usr/lib/pkgconfig/kxlogics.pc /usr/lib/cmake/kxlogics/kxlogicsConfig.cmake \
    /usr/lib/cmake/kxlogics/kxlogicsConfigVersion.cmake \
    /usr/lib/cmake/kxlogics/kxlogicsTargets.cmake /usr/share/doc/kxlogics/README.md \
    /usr/share/doc/kxlogics/doc/interface.md \
    /usr/share/doc/kxlogics/examples/config/kxlogics.ini
refuse "$dev" '\.so\.[0-9]'
expect "$tools" /usr/bin/kx_loop /usr/bin/tools /usr/bin/kxclient /usr/bin/kxsim /usr/bin/kxdemo \
    /usr/bin/kxcheck /usr/bin/kxlog \
    /usr/share/man/man1/kx_loop.1.gz /usr/share/man/man1/tools.1.gz \
    /usr/share/man/man1/kxclient.1.gz /usr/share/man/man1/kxsim.1.gz \
    /usr/share/man/man1/kxdemo.1.gz /usr/share/man/man1/kxcheck.1.gz \
    /usr/share/man/man1/kxlog.1.gz
refuse "$tools" '/lib/'
# Every package has its copyright file and its changelog, and a synopsis of its own.
for deb in "$runtime" "$dev" "$tools"; do
    name=$(dpkg-deb -f "$deb" Package)
    expect "$deb" "/usr/share/doc/$name/copyright" "/usr/share/doc/$name/changelog.gz"
    gzip -dc "$root/usr/share/doc/$name/changelog.gz" | head -n 1 | grep -q "^kxlogics ($version) " ||
        fail "the changelog of $name does not start with version $version"
done
synopses=$(for deb in "$runtime" "$dev" "$tools"; do dpkg-deb -f "$deb" Description | head -n 1; done)
[ "$(printf '%s\n' "$synopses" | sort -u | wc -l)" -eq 3 ] ||
    fail "the packages share a synopsis: $synopses"
echo "each file is in its package"

# Dependencies: the system libraries from the SONAMEs (dpkg-shlibdeps), our own
# packages at the same version.
depends() { dpkg-deb -f "$1" Depends; }
rdeps=$(depends "$runtime")
for lib in libc6 libstdc++6; do
    printf '%s' "$rdeps" | grep -q "$lib" || fail "libkxlogics2 does not depend on $lib: $rdeps"
done
printf '%s' "$(depends "$dev")" | grep -q "libkxlogics2 (= $version)" ||
    fail "libkxlogics-dev does not depend on libkxlogics2 (= $version): $(depends "$dev")"
tdeps=$(depends "$tools")
printf '%s' "$tdeps" | grep -q "libkxlogics2 (= $version)" ||
    fail "kxlogics-tools does not depend on libkxlogics2 (= $version): $tdeps"
printf '%s' "$tdeps" | grep -q "libc6" || fail "kxlogics-tools does not depend on libc6: $tdeps"
# Packages that link libkxlogics.so.2 get their dependency from its shlibs entry.
dpkg-deb -e "$runtime" "$work/control" || fail "dpkg-deb -e"
grep -q "^libkxlogics 2 libkxlogics2 (>= $version)" "$work/control/shlibs" ||
    fail "shlibs of libkxlogics2: $(cat "$work/control/shlibs" 2>/dev/null)"
echo "dependencies: libkxlogics2: $rdeps; kxlogics-tools: $tdeps"

# The unpacked tree works: SONAMEs, the relocatable pkg-config file, the programs.
readelf -d "$root/usr/lib/libkxlogics.so.2" | grep -q 'Library soname: \[libkxlogics.so.2\]' ||
    fail "SONAME of the packaged libkxlogics.so.2"
readelf -d "$root/usr/lib/libwirello.so.1" | grep -q 'Library soname: \[libwirello.so.1\]' ||
    fail "SONAME of the packaged libwirello.so.1"
if command -v pkg-config >/dev/null 2>&1; then
    includedir=$(PKG_CONFIG_PATH="$root/usr/lib/pkgconfig" pkg-config --variable=includedir kxlogics)
    [ -n "$includedir" ] && [ "$(cd "$includedir" 2>/dev/null && pwd -P)" = "$(cd "$root/usr/include" && pwd -P)" ] ||
        fail "pkg-config in the scratch root gives the include directory \"$includedir\""
    [ -f "$includedir/kxlogics.h" ] || fail "no kxlogics.h in $includedir"
fi
"$root/usr/bin/kxsim" --help >"$work/help.txt" 2>&1 || fail "kxsim --help from the package"
grep -q 'Usage: kxsim' "$work/help.txt" || fail "kxsim --help printed no usage"
for page in kx_loop tools kxclient kxsim kxdemo; do
    gzip -dc "$root/usr/share/man/man1/$page.1.gz" | grep -q "^\.TH $(echo "$page" | tr a-z A-Z) 1" ||
        fail "the man page $page.1.gz is not a man page"
done

# Debian's own checks, when lintian is installed: no errors on any of the three.
package_lintian "$runtime" "$dev" "$tools"
echo "PASSED"
