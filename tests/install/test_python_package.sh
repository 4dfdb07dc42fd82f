#!/bin/sh
# Builds the Debian package python3-kxlogics with CPack, unpacks it into a scratch
# root (dpkg-deb -x), checks its control fields and contents, imports the unpacked
# package with Debian's python3 (its pytest plugin declared, the built library loaded),
# and runs lintian on it when it is installed (no errors allowed). Exit 77: skipped
# (the reason is printed).
#
#   test_python_package.sh BUILD_DIR SOURCE_DIR CPACK SANITIZERS
set -u
build=$1
source=$2
cpack=$3
sanitize=${4:-}
version=2.4.2.5
site=/usr/lib/python3/dist-packages

skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAILED: $*"; exit 1; }

. "$source/tests/install/package_checks.sh"
[ -z "$sanitize" ] || skip "sanitizer build ($sanitize): packages are made from the normal build"
[ -x /usr/bin/python3 ] || skip "no Debian python3 to import the package with"
package_preconditions dpkg-deb dpkg
grep -q '^set(CPACK_COMPONENTS_ALL ".*python' "$build/CPackConfig.cmake" ||
    skip "this build does not package the Python package (no interpreter, or -DKX_INSTALL_PYTHON=OFF)"

work=$(mktemp -d "${TMPDIR:-/tmp}/kxpypackage.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT

"$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" -D CPACK_COMPONENTS_ALL=python \
    >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack"; }
deb="$work/out/python3-kxlogics_${version}_all.deb"
[ -f "$deb" ] || { ls "$work/out"; fail "no package python3-kxlogics_${version}_all.deb"; }
echo "built: $(basename "$deb")"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = python3-kxlogics ] || fail "Package: $(field Package)"
[ "$(field Architecture)" = all ] || fail "Architecture: $(field Architecture)"
[ "$(field Section)" = python ] || fail "Section: $(field Section)"
depends=$(field Depends)
for dependency in "python3 (>= 3.9)" "libkxlogics2 (= $version)"; do
    printf '%s' "$depends" | grep -qF "$dependency" || fail "Depends lacks $dependency: $depends"
done
echo "Depends: $depends"

contents=$(dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's|^\./|/|')
for f in $site/kxlogics/__init__.py $site/kxlogics/session.py $site/kxlogics/py.typed \
    $site/kxlogics/testing/__init__.py $site/kxlogics/testing/pytest_plugin.py \
    $site/kxlogics-$version.dist-info/METADATA $site/kxlogics-$version.dist-info/RECORD \
    $site/kxlogics-$version.dist-info/entry_points.txt \
    /usr/share/doc/python3-kxlogics/copyright /usr/share/doc/python3-kxlogics/changelog.gz; do
    printf '%s\n' "$contents" | grep -qx "$f" || fail "the package lacks $f"
done
if printf '%s\n' "$contents" | grep -E '__pycache__|\.pyc$|egg-info|/lib/lib|/bin/|kxlogics_build'; then
    fail "the package holds files that are not the Python package's"
fi
echo "each file is in place"

# The unpacked package is the one imported, its plugin is declared, the library loads.
root="$work/root"
dpkg-deb -x "$deb" "$root" || fail "dpkg-deb -x"
env -u LD_PRELOAD PYTHONPATH="$root$site" PYTHONDONTWRITEBYTECODE=1 \
    KXLOGICS_LIBRARY="$build/lib/libkxlogics.so.2" /usr/bin/python3 -c '
import sys, importlib.metadata as m, kxlogics
assert kxlogics.__file__.startswith(sys.argv[1]), kxlogics.__file__
plugins = [e.value for e in m.distribution("kxlogics").entry_points if e.group == "pytest11"]
assert plugins == ["kxlogics.testing.pytest_plugin"], plugins
kxlogics.load_library()
print("imported", m.version("kxlogics"), "from", kxlogics.__file__)
' "$root$site" || fail "the unpacked package does not import"

# Packaging wrote nothing into the source tree.
for leftover in "$source/python/build" "$source/python/kxlogics.egg-info"; do
    [ ! -e "$leftover" ] || fail "packaging left $leftover"
done

package_lintian "$deb"
echo "PASSED"
