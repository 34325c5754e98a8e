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

for target in TovelDemo engine_bench YvoEngine; do
    cmake --build "$build" --target "$target" >/dev/null
done
bash "$root/scripts/wine-session.sh" start "$build" >/dev/null 2>&1
trap 'bash "$root/scripts/wine-session.sh" stop "$build" >/dev/null 2>&1 || true' EXIT
winpath() { echo "Z:$1" | tr / '\\'; }

if [ ! -f "$data/.done" ]; then
    rm -rf "$data"; mkdir -p "$data"
    start=$(date +%s.%N)
    "$build/wine-run.sh" "$build/bin/TovelDemo.exe" --root "$(winpath "$data")" --user-id $user --seed 7 \
        --messages "$messages" --sessions 400 --files 200 --file-bytes 256 --end-time 1765000000
    echo "demo data generated in $(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.1f", e - s }') s"
    touch "$data/.done"
fi
"$build/wine-run.sh" "$build/bin/engine_bench.exe" "$(winpath "$data/AppData/Yvo_Data")" $user "${ENGINE_BENCH_ROUNDS:-21}"
