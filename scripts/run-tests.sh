#!/usr/bin/env bash
# run-tests.sh BUILD_DIR [ctest arguments]: every test under Wine, GUI tests on
# a private Xvfb display, one persistent wineserver for the whole run.
set -u
build=$1; shift
here=$(cd "$(dirname "$0")" && pwd)
# A 32-bit tree on a machine without 32-bit Wine (its kernel runs no 32-bit
# programs): only the checks that need no Wine; the package test reports its
# walk-through as skipped.
if [ "$(cat "$build/winearch" 2>/dev/null)" = win32 ] && ! /usr/lib/wine/wine --version >/dev/null 2>&1; then
    echo "run-tests: no 32-bit Wine on this machine: the 32-bit tests that need Wine do not run" >&2
    exec ctest --test-dir "$build" --output-on-failure --timeout 600 -R '^(exports|package)_win32' "$@"
fi
bash "$here/wine-session.sh" start "$build"
trap 'bash "$here/wine-session.sh" stop "$build"' EXIT
export DISPLAY=$(cat "$build/display")
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" --timeout 600 "$@"
