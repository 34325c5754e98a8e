#!/bin/bash
# A script test whose tool is missing stays in the test list and reports
# itself skipped, naming the tool; a narrowed run that matches no test fails;
# a test program that died without a verdict runs once more, one that failed
# an assertion does not.
# Usage: script_tests_test.sh SOURCE_DIR [WORK_DIR]
set -u
src=$1; here=$(cd "$(dirname "$0")" && pwd)
work=${2:-$(mktemp -d)}
rm -rf "$work"; mkdir -p "$work"
passed=0 failed=0
ok() { passed=$((passed + 1)); }
bad() { failed=$((failed + 1)); printf 'FAILED: %s\n' "$*"; }

cmake -S "$here/script_test_project" -B "$work" -DTOVEL_SOURCE_DIR="$src" >/dev/null || { echo "cannot configure"; exit 1; }
out=$(ctest --test-dir "$work" -V -LE 'dies|asserts' 2>&1)
[ $? = 0 ] || bad "a run with a skipped test failed: $out"
grep -q 'LacksTool .*Skipped' <<<"$out" && grep -q 'tovel-no-such-tool not installed' <<<"$out" && ok ||
    bad "the test lacking its tool is not reported skipped with the tool's name: $out"
grep -q 'HasTools .*Passed' <<<"$out" && ok || bad "the test with its tools did not run: $out"
ctest --test-dir "$work" -L lacking 2>&1 | grep -q Skipped && ok || bad "the properties given were lost"

# scripts/run-tests.sh (Wine and Xvfb stand-ins here) fails a narrowed run
# that matches no test, and passes one that matches.
fake="$work/fake"; mkdir -p "$fake"
printf '#!/bin/sh\necho 98 >&3; exec sleep 30\n' > "$fake/Xvfb"
printf '#!/bin/sh\nexit 0\n' > "$fake/wineserver"; cp "$fake/wineserver" "$fake/wine"; chmod +x "$fake"/*
PATH="$fake:$PATH" bash "$src/scripts/run-tests.sh" "$work" -R tovel-matches-nothing >"$work/none.out" 2>&1 &&
    bad "run-tests.sh passed a run of no tests: $(cat "$work/none.out")" || ok
PATH="$fake:$PATH" bash "$src/scripts/run-tests.sh" "$work" -R HasTools >"$work/one.out" 2>&1 && ok ||
    bad "run-tests.sh failed a run of one passing test: $(cat "$work/one.out")"

out=$(PATH="$fake:$PATH" bash "$src/scripts/run-tests.sh" "$work" -L dies 2>&1) && ok ||
    bad "a program that died once without a verdict failed the run: $out"
grep -q 'passed when run again' <<<"$out" && grep -q '^  DiesOnce$' <<<"$out" && ok ||
    bad "the test that needed a second run is not named: $out"
out=$(PATH="$fake:$PATH" bash "$src/scripts/run-tests.sh" "$work" -L asserts 2>&1) &&
    bad "a failed assertion passed the run: $out" || ok
[ "$(grep -c run "$work/assertion-runs")" = 1 ] && ok || bad "a failed assertion ran again: $out"

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
