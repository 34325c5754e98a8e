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

for target in TovelDemo viewer_bench YvoEngine; do
    cmake --build "$build" --target "$target" >/dev/null
done
bash "$root/scripts/wine-session.sh" start "$build" >/dev/null 2>&1
trap 'bash "$root/scripts/wine-session.sh" stop "$build" >/dev/null 2>&1 || true' EXIT
winpath() { echo "Z:$1" | tr / '\\'; }

if [ ! -f "$data/.done" ]; then
    rm -rf "$data"; mkdir -p "$data"
    start=$(date +%s.%N)
    "$build/wine-run.sh" "$build/bin/TovelDemo.exe" --root "$(winpath "$data")" --user-id $user --seed 9 \
        --messages "$messages" --sessions "$sessions" --files 200 --file-bytes 256 --end-time 1765000000
    echo "demo data generated in $(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.1f", e - s }') s"
    touch "$data/.done"
fi
"$build/wine-run.sh" "$build/bin/viewer_bench.exe" "$(winpath "$data/AppData/Yvo_Data")" $user "${VIEWER_BENCH_ROUNDS:-15}"
