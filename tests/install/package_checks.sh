# Shell helpers for the Debian package tests (sourced; the script defines skip and fail).
#   package_preconditions TOOL...  skips in a sanitizer build ($sanitize), fails when a
#                                  TOOL is missing or $build has no CPackConfig.cmake
#   package_lintian DEB...         lintian on the packages when it is installed: fails
#                                  on any error, else says how many warnings it gave

package_preconditions() {
    [ -z "$sanitize" ] || skip "sanitizer build ($sanitize): packages are made from the normal build"
    for tool in "$@"; do
        command -v "$tool" >/dev/null 2>&1 || fail "$tool is not installed (Debian package dpkg-dev)"
    done
    [ -f "$build/CPackConfig.cmake" ] || fail "no $build/CPackConfig.cmake"
}

package_lintian() {
    if command -v lintian >/dev/null 2>&1; then
        if ! lintian --fail-on error "$@" >"$work/lintian.log" 2>&1; then
            cat "$work/lintian.log"
            fail "lintian reports errors"
        fi
        echo "lintian: no errors ($(grep -c '^W: ' "$work/lintian.log") warnings)"
    else
        echo "lintian is not installed: its checks are left out"
    fi
}
