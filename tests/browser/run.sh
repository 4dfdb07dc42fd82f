#!/bin/sh
# Runs panel.test.mjs, or says why it cannot run here and exits 77 (skipped).
cd "$(dirname "$0")" || exit 1
skip() {
    echo "SKIPPED: $1"
    exit 77
}
command -v node >/dev/null 2>&1 || skip "no node (apt-get install nodejs npm)"
[ -f node_modules/playwright-core/package.json ] ||
    skip "playwright-core is not installed (npm ci in tests/browser)"
KX_CHROMIUM=$(command -v chromium 2>/dev/null || command -v chromium-browser 2>/dev/null)
[ -n "$KX_CHROMIUM" ] || skip "no chromium on the PATH (apt-get install chromium)"
KX_PYTHON=$(command -v python3 2>/dev/null)
[ -n "$KX_PYTHON" ] || skip "no python3"
# A sanitizer build's library would need its runtime preloaded into Python.
case "${KX_SANITIZE:-}" in
    *address* | *thread*) skip "sanitizer build (${KX_SANITIZE}): the library runs in Python" ;;
esac
export KX_CHROMIUM KX_PYTHON
exec node --test --test-reporter=spec panel.test.mjs
