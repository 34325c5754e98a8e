#!/bin/bash
# The build tree's wine-run.sh starts programs through the Wine loader of the
# tree's kind (build/wineloader), never through plain `wine`: where 32-bit
# Wine is installed, `wine` takes the 32-bit loader, which 64-bit programs
# cannot use. A `wine` on PATH that only complains stands in for that one.
# Usage: wine_run_loader_test.sh BUILD_DIR WORK_DIR
set -u
build=$1 work=$2
loader=$(cat "$build/wineloader" 2>/dev/null)
[ -n "$loader" ] || { echo "FAILED: $build/wineloader names no loader"; exit 1; }
grep -qxF "loader=\"$loader\"" "$build/wine-run.sh" ||
    { echo "FAILED: $build/wine-run.sh does not name $loader: $(grep '^loader=' "$build/wine-run.sh")"; exit 1; }
[ -x "$loader" ] || { echo "skipped: no $loader on this machine"; exit 77; }
rm -rf "$work"; mkdir -p "$work/bin"
printf '#!/bin/sh\necho "plain wine was started" >&2\nexit 97\n' > "$work/bin/wine"
chmod +x "$work/bin/wine"
if ! out=$(PATH="$work/bin:$PATH" "$build/wine-run.sh" --version 2>&1); then
    echo "FAILED: wine-run.sh --version: $out"; exit 1
fi
echo "passed: $out"
