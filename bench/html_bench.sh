#!/usr/bin/env bash
# html_bench.sh BUILD_DIR: on the demo data of one million messages in 5,000
# sessions (shared with viewer_bench, made once, kept in BUILD_DIR/bench-data),
# exports every session of every kind as web pages, with the received and sent
# files copied into the archive and the emoticons' pictures, the page lists and
# the search index, and compares the time with reading the same messages
# through the engine's calls in the same run.
# Goals: ratio <= 3, peak working set < 150 MB (it must not grow with the
# number of messages: HTML_BENCH_MESSAGES picks a smaller data set to compare).
# Then an update in place that adds the newest 1 % of the messages to an
# archive without them: ratio update/export <= 0.10. Medians of
# HTML_BENCH_ROUNDS rounds (default 3), each update against the export of
# its own round.
set -eu
build=$(cd "${1:?usage: html_bench.sh BUILD_DIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
messages=${HTML_BENCH_MESSAGES:-1000000}
sessions=${HTML_BENCH_SESSIONS:-5000}
data="$build/bench-data/viewer-$messages-$sessions"
user=10086

. "$here/bench-lib.sh"
bench_start TovelDemo html_bench YvoEngine
bench_demo "$data" $user 9 "$messages" "$sessions"
out="$build/bench-data/html-out"
rm -rf "$out" "$out-update" "$out-emoticons"
# Before each timed phase the program waits until the files written before
# it are on the disk (see Settle in html_bench.cpp): a user updates an
# archive written long before, not one still being written back.
settle="$build/bench-data/html-settle"
rm -f "$settle"
HTML_BENCH_SETTLE="$(winpath "$settle")" "$build/wine-run.sh" "$build/bin/html_bench.exe" \
    "$(winpath "$data/AppData/Yvo_Data")" $user "$(winpath "$out")" "$(winpath "$data")" &
pid=$!
while kill -0 $pid 2>/dev/null; do
    if [ -e "$settle" ]; then sync; rm -f "$settle"; fi
    sleep 0.2
done
wait $pid
echo "archive on disk: $(du -sm "$out" | cut -f1) MB, $(find "$out" -name '*.html' | wc -l) pages," \
    "$(find "$out/files" -type f 2>/dev/null | wc -l) files, $(find "$out/emoticons" -type f 2>/dev/null | wc -l) emoticons," \
    "search index $(du -sm "$out/search" | cut -f1) MB"
rm -rf "$out" "$out-update" "$out-emoticons"
