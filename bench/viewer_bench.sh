#!/usr/bin/env bash
# viewer_bench.sh BUILD_DIR: on demo data of one million messages in 5,000
# sessions (made once with TovelDemo.exe, kept in BUILD_DIR/bench-data), times
# the viewer's first query, its next list page and the newest message page of
# the largest session against the engine's own calls for the same rows in the
# same run; prints medians, ratios and the peak working set. Goals: each step
# < 150 ms and <= 3x the engine's calls; peak < 150 MB. Set
# VIEWER_BENCH_MESSAGES to a smaller count to see that no step grows with the
# number of messages.
set -eu
build=$(cd "${1:?usage: viewer_bench.sh BUILD_DIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
messages=${VIEWER_BENCH_MESSAGES:-1000000}
sessions=${VIEWER_BENCH_SESSIONS:-5000}
data="$build/bench-data/viewer-$messages-$sessions"
user=10086

. "$here/bench-lib.sh"
bench_start TovelDemo viewer_bench YvoEngine
bench_demo "$data" $user 9 "$messages" "$sessions"
"$build/wine-run.sh" "$build/bin/viewer_bench.exe" "$(winpath "$data/AppData/Yvo_Data")" $user "${VIEWER_BENCH_ROUNDS:-15}"
