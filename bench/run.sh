#!/usr/bin/env bash
# run.sh BUILD_DIR: runs every bench/*_bench.sh with the build folder as $1.
set -u
build=${1:?usage: bench/run.sh BUILD_DIR}
here=$(cd "$(dirname "$0")" && pwd)
status=0
for script in "$here"/*_bench.sh; do
    [ -e "$script" ] || continue
    echo "== $(basename "$script")"
    bash "$script" "$build" || status=1
done
exit $status
