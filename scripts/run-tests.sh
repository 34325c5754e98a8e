#!/usr/bin/env bash
# run-tests.sh BUILD_DIR [ctest arguments]: every test under Wine, GUI tests on
# a private Xvfb display, one persistent wineserver for the whole run.
set -u
build=$1; shift
here=$(cd "$(dirname "$0")" && pwd)
# A 32-bit tree on a machine without 32-bit Wine (its kernel runs no 32-bit
# programs): only the checks that need no Wine; the package test reports its
# walk-through as skipped. They run straight from the tree's test list, since
# ctest would first list the GoogleTest programs' tests by running them.
if [ "$(cat "$build/winearch" 2>/dev/null)" = win32 ] && ! /usr/lib/wine/wine --version >/dev/null 2>&1; then
    echo "run-tests: no 32-bit Wine on this machine: the 32-bit tests that need Wine do not run" >&2
    exec python3 - "$build/CTestTestfile.cmake" <<'PY'
import re, shlex, subprocess, sys
failed = 0
for line in open(sys.argv[1], encoding="utf-8"):
    m = re.match(r"add_test\(\[=\[((?:exports|package)_win32\w*)\]=\] (.*)\)$", line.strip())
    if not m:
        continue
    rc = subprocess.call(shlex.split(m.group(2)))
    print(f"run-tests: {m.group(1)}: " + ("passed" if rc == 0 else "skipped" if rc == 77 else f"FAILED ({rc})"))
    failed |= rc not in (0, 77)
sys.exit(1 if failed else 0)
PY
fi
bash "$here/wine-session.sh" start "$build"
trap 'bash "$here/wine-session.sh" stop "$build"' EXIT
export DISPLAY=$(cat "$build/display")
# A narrowed run that matches no test fails rather than passing on nothing.
ctest --test-dir "$build" --output-on-failure --no-tests=error -j"$(nproc)" --timeout 600 "$@"
