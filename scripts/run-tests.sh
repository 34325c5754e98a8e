#!/usr/bin/env bash
# run-tests.sh BUILD_DIR [ctest arguments]: every test under Wine, GUI tests on
# a private Xvfb display, one persistent wineserver for the whole run.
set -u
build=$1; shift
here=$(cd "$(dirname "$0")" && pwd)
# The 32-bit tree (CMake lists its subset's programs in win32-tests.txt) needs
# 32-bit Wine. Where this machine has none that runs (its kernel runs no
# 32-bit programs), only the checks that need no Wine run, and the closing
# line counts the tests that did not; TOVEL_REQUIRE_WIN32=1 makes that a
# failure.
if [ -f "$build/win32-tests.txt" ] && ! /usr/lib/wine/wine --version >/dev/null 2>&1; then
    # A private root with 32-bit Wine (make win32-root) runs them instead.
    if [ -z "${TOVEL_IN_WIN32_ROOT:-}" ] && bash "$here/wine32-root.sh" available; then
        echo "run-tests: 32-bit tests through the private 32-bit Wine root (emulated, one process per program)"
        exec bash "$here/wine32-root.sh" run "$build" env TOVEL_IN_WIN32_ROOT=1 bash "$here/run-tests.sh" "$build" "$@"
    fi
    ctest --test-dir "$build" --output-on-failure -j"$(nproc)" --timeout 600 -LE wine "$@"; rc=$?
    # The selected programs (ctest lists them without starting them) and the
    # package walk-through, which skips itself.
    selected=$(ctest --test-dir "$build" -N "$@" | sed -n 's/^ *Test *#[0-9]*: *//p')
    not_run=0
    while read -r name cases; do
        printf '%s\n' "$selected" | grep -qx "$name" && not_run=$((not_run + cases))
    done < "$build/win32-tests.txt"
    printf '%s\n' "$selected" | grep -q '^package_win32_walkthrough$' && not_run=$((not_run + 1))
    if [ "$not_run" -gt 0 ]; then
        echo "run-tests: no 32-bit Wine runs on this machine (/usr/lib/wine/wine); only the checks that need none ran"
        echo "run-tests: where the kernel refuses 32-bit programs, 'make win32-root' prepares a private root that runs them"
        echo "32-bit: $not_run tests NOT RUN"
        if [ "${TOVEL_REQUIRE_WIN32:-0}" = 1 ]; then
            echo "run-tests: TOVEL_REQUIRE_WIN32=1: the 32-bit tests must run" >&2
            rc=1
        fi
    fi
    exit $rc
fi
bash "$here/wine-session.sh" start "$build"
trap 'bash "$here/wine-session.sh" stop "$build"' EXIT
export DISPLAY=$(cat "$build/display")
# A narrowed run that matches no test fails rather than passing on nothing.
ctest --test-dir "$build" --output-on-failure --no-tests=error -j"$(nproc)" --timeout 600 "$@"; rc=$?
[ "$rc" = 0 ] && exit 0
# A test program that died before GoogleTest gave its verdict (Wine has, once
# in many runs, ended a process at start-up with no output, or found its heap
# damaged in its own code) runs once more, alone. Every other failure stands;
# so does one that dies again. The first run's log is kept, and the closing
# lines name each test that needed the second run.
temp="$build/Testing/Temporary"
crashed=$(awk '
    /^[0-9]+\/[0-9]+ Testing: / { name = $0; sub(/^[0-9]+\/[0-9]+ Testing: /, "", name); exe = 0; verdict = 0; secs = 0; next }
    /^Command: / { exe = ($0 ~ /\.exe"/) }
    /^\[  FAILED  \] |^\[  PASSED  \] / { verdict = 1 }
    /^Test time = / { secs = $4 }
    /^Test Failed\./ { if (exe && !verdict && secs < 590) print name }
' "$temp/LastTest.log")
failed_count=$(grep -c . "$temp/LastTestsFailed.log" 2>/dev/null)
crashed_count=$(printf '%s' "$crashed" | grep -c .)
if [ "$crashed_count" -gt 0 ] && [ "$crashed_count" = "$failed_count" ]; then
    cp "$temp/LastTest.log" "$temp/LastTest-first.log"
    echo "run-tests: $crashed_count test program(s) ended without a verdict; running them once more:"
    printf '  %s\n' $crashed
    ctest --test-dir "$build" --output-on-failure --rerun-failed --timeout 600; rc=$?
    if [ "$rc" = 0 ]; then
        echo "run-tests: passed when run again (the first run's log: $temp/LastTest-first.log):"
        printf '  %s\n' $crashed
    fi
fi
exit $rc
