#!/usr/bin/env bash
# backup_bench.sh BUILD_DIR: the backup job against plain copies, in one run.
#  1. Whole backup of demo user 10086 (about 2,000 received files, about
#     300 MB, 200,000 messages) by the job under Wine, against "cp -r" of the
#     same source folders natively. Goal: time ratio <= 1.5. The demo's
#     received and sent files share a few names, so about 2,000 messages get
#     a numbered file name and a rewrite; BACKUP_BENCH_DISTINCT=1 also times
#     a demo whose file names are all distinct.
#  2. Attachment pass over 100,000 file messages, one in ten needing a
#     rewrite, against a reference program issuing the same SELECT and
#     UPDATEs straight through the same SQLite build. Goal: time ratio <= 1.2.
# For scale, each round also times Wine's own xcopy of the same folders (process
# starts included): the least any copy under Wine costs on this machine.
# Median and best of BACKUP_BENCH_ROUNDS rounds (default 3) for each side;
# the ratio is taken of the medians. Peak working set of the job's process is
# printed as well.
set -eu
build=$(cd "${1:?usage: backup_bench.sh BUILD_DIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
data="$build/bench-data/backup-v3"
out="$build/bench-out/backup"
rounds=${BACKUP_BENCH_ROUNDS:-3}
exe="$build/bin/backup_bench.exe"

. "$here/bench-lib.sh"
bench_start backup_bench SQLite3 YvoZip
run() { "$build/wine-run.sh" "$exe" "$@" | tr -d '\r'; }
maxof() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "" || b + 0 > a + 0) print b; else print a }'; }

median() { tr ' ' '\n' | grep . | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
best() { tr ' ' '\n' | grep . | sort -g | head -n1; }
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"

demos=(demo)
[ "${BACKUP_BENCH_DISTINCT:-0}" = 1 ] && demos+=(distinct)
for demo in "${demos[@]}"; do
    if [ ! -f "$data/$demo/.done" ]; then
        rm -rf "$data/$demo"; mkdir -p "$data/$demo"
        if [ "$demo" = distinct ]; then run gen "$(winpath "$data/$demo")" distinct; else run gen "$(winpath "$data/$demo")"; fi
        touch "$data/$demo/.done"
    fi
done
if [ ! -f "$data/attach/.done" ]; then
    rm -rf "$data/attach"; mkdir -p "$data/attach"
    run attach-gen "$(winpath "$data/attach")"
    touch "$data/attach/.done"
fi

for demo in "${demos[@]}"; do
    sources=("$data/$demo/AppData/Yvo_Data/10086" "$data/$demo/Documents/Yvo_Files/10086" "$data/$demo/Received Files/Yvo_Files/10086")
    echo "backup input ($demo): $(du -sb "${sources[@]}" | awk '{ s += $1 } END { printf "%.1f MB", s / 1e6 }'), $(find "${sources[@]}" -type f | wc -l) files"
    cps=; jobs=; xcopies=; peak=
    for r in $(seq "$rounds"); do
        rm -rf "$out"; mkdir -p "$out/xcopy"; sync
        t0=$(date +%s.%N)
        for source in "${sources[@]}"; do
            "$build/wine-run.sh" xcopy /E /I /Q /Y "$(winpath "$source")" "$(winpath "$out/xcopy/$(basename "$(dirname "$source")")")" >/dev/null || echo "xcopy of $source failed" >&2
        done
        t1=$(date +%s.%N); xcopies+=" $(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')"
        rm -rf "$out"; mkdir -p "$out/cp"; sync
        t0=$(date +%s.%N); cp -r "${sources[@]}" "$out/cp/"; t1=$(date +%s.%N); sync; t2=$(date +%s.%N)
        cp_s=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }'); cp_sync=$(awk -v a="$t0" -v b="$t2" 'BEGIN { print b - a }')
        rm -rf "$out"; mkdir -p "$out/job"; sync
        t0=$(date +%s.%N)
        read -r job_s job_mb details < <(run backup "$(winpath "$data/$demo")" "$(winpath "$out/job")") ||
            { echo "round $r: the backup job printed no result" >&2; exit 1; }
        sync; t1=$(date +%s.%N)
        job_sync=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
        printf 'round %d: cp -r %.2f s (%.2f s with sync); backup job %.2f s (%.2f s with process start and sync), peak %s MB, %s\n' \
            "$r" "$cp_s" "$cp_sync" "$job_s" "$job_sync" "$job_mb" "$details"
        cps+=" $cp_s"; jobs+=" $job_s"; peak=$(maxof "$peak" "$job_mb")
    done
    awk -v c="$(median <<<"$cps")" -v j="$(median <<<"$jobs")" -v bc="$(best <<<"$cps")" -v bj="$(best <<<"$jobs")" -v p="$peak" -v d="$demo" 'BEGIN {
        printf "whole backup (%s): median job %.2f s, cp -r %.2f s, time ratio %.3f (goal <= 1.5); best %.2f s / %.2f s; peak working set %s MB\n", d, j, c, j / c, bj, bc, p }'
    awk -v c="$(median <<<"$cps")" -v j="$(median <<<"$jobs")" -v x="$(median <<<"$xcopies")" 'BEGIN {
        printf "  for scale: Wine xcopy of the same folders %.2f s, %.1f times cp -r; the job is %.2f times xcopy\n", x, x / c, j / x }'
done

refs=; passes=; peak=
for r in $(seq "$rounds"); do
    read -r ref_s ref_mb ref_details < <(run attach-ref "$(winpath "$data/attach")") ||
        { echo "round $r: the reference printed no result" >&2; exit 1; }
    read -r pass_s pass_mb pass_details < <(run attach "$(winpath "$data/attach")") ||
        { echo "round $r: the attachment pass printed no result" >&2; exit 1; }
    printf 'round %d: reference %.2f s (%s), attachment pass %.2f s (%s), peak %s MB\n' "$r" "$ref_s" "$ref_details" "$pass_s" "$pass_details" "$pass_mb"
    refs+=" $ref_s"; passes+=" $pass_s"; peak=$(maxof "$peak" "$pass_mb")
done
awk -v r="$(median <<<"$refs")" -v p="$(median <<<"$passes")" -v m="$peak" 'BEGIN {
    printf "attachment pass: median %.2f s, reference %.2f s, time ratio %.3f (goal <= 1.2), peak working set %s MB\n", p, r, p / r, m }'
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
