#!/usr/bin/env bash
# engine_bench.sh BUILD_DIR: on demo data of one million messages (made once
# with TovelDemo.exe, kept in BUILD_DIR/bench-data), times the engine's first
# session-list page and the last message page of the largest session against
# the same rows read by one plain SQL query through the same SQLite build, in
# the same run. Prints medians and ratios. Goals: each <= 2x the plain query
# and < 50 ms.
set -eu
build=$(cd "${1:?usage: engine_bench.sh BUILD_DIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
messages=${ENGINE_BENCH_MESSAGES:-1000000}
data="$build/bench-data/engine-$messages"
user=10086

. "$here/bench-lib.sh"
bench_start TovelDemo engine_bench YvoEngine
bench_demo "$data" $user 7 "$messages" 400
"$build/wine-run.sh" "$build/bin/engine_bench.exe" "$(winpath "$data/AppData/Yvo_Data")" $user "${ENGINE_BENCH_ROUNDS:-21}"
