#!/usr/bin/env bash
# backup_repeat_bench.sh BUILD_DIR: a whole backup and a backup repeated with
# nothing changed, against a bare copy-and-hash of the same files, in one run.
#  1. Whole backup of demo user 10086 (the demo of backup_bench.sh: about
#     2,000 received files, about 300 MB) into an empty folder by the job,
#     checksum list included, against bench/copy_reference.cpp copying the
#     files that backup wrote (same sizes, same folders) and hashing every
#     byte with the same CNG SHA-256 calls the backup makes. Goal: time
#     ratio <= 1.2. The same reference flushing each copy to disk before
#     closing it (the backup flushes every file its checksum list vouches
#     for) is timed as well, and the ratio against it printed beside.
#  2. The same backup again over that copy with nothing changed (the
#     databases are copied again, the received files are skipped): its time
#     and its share of the whole backup's, reported as they are.
# Median of BACKUP_REPEAT_ROUNDS rounds (default 3); peak working set of each
# process is printed as well.
set -eu
build=$(cd "${1:?usage: backup_repeat_bench.sh BUILD_DIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
data="$build/bench-data/backup-v3"
out="$build/bench-out/backup-repeat"
rounds=${BACKUP_REPEAT_ROUNDS:-3}
exe="$build/bin/backup_bench.exe"
ref="$build/bin/copy_reference.exe"

. "$here/bench-lib.sh"
bench_start backup_bench copy_reference SQLite3 YvoZip
run() { "$build/wine-run.sh" "$@" | tr -d '\r'; }
maxof() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "" || b + 0 > a + 0) print b; else print a }'; }
median() { tr ' ' '\n' | grep . | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"

if [ ! -f "$data/demo/.done" ]; then
    rm -rf "$data/demo"; mkdir -p "$data/demo"
    run "$exe" gen "$(winpath "$data/demo")"
    touch "$data/demo/.done"
fi

fulls=; agains=; refs=; flushed_refs=; peak_full=; peak_again=; peak_ref=
for r in $(seq "$rounds"); do
    rm -rf "$out"; mkdir -p "$out/job" "$out/ref" "$out/ref-flushed"; sync
    read -r full_s full_mb full_details < <(run "$exe" backup "$(winpath "$data/demo")" "$(winpath "$out/job")") ||
        { echo "round $r: the whole backup printed no result" >&2; exit 1; }
    sync
    # The reference writes what the whole backup left in its folder.
    read -r ref_s ref_mb ref_details < <(run "$ref" "$(winpath "$out/job")" "$(winpath "$out/ref")") ||
        { echo "round $r: the reference printed no result" >&2; exit 1; }
    sync
    read -r flushed_s _ _ < <(run "$ref" "$(winpath "$out/job")" "$(winpath "$out/ref-flushed")" flush) ||
        { echo "round $r: the flushing reference printed no result" >&2; exit 1; }
    rm -rf "$out/ref" "$out/ref-flushed"; sync
    read -r again_s again_mb again_details < <(run "$exe" backup "$(winpath "$data/demo")" "$(winpath "$out/job")") ||
        { echo "round $r: the repeated backup printed no result" >&2; exit 1; }
    sync
    printf 'round %d: whole backup %.2f s (peak %s MB, %s); again %.2f s (peak %s MB, %s); copy-and-hash reference %.2f s (peak %s MB, %s), flushing each copy %.2f s\n' \
        "$r" "$full_s" "$full_mb" "$full_details" "$again_s" "$again_mb" "$again_details" "$ref_s" "$ref_mb" "$ref_details" "$flushed_s"
    fulls+=" $full_s"; agains+=" $again_s"; refs+=" $ref_s"; flushed_refs+=" $flushed_s"
    peak_full=$(maxof "$peak_full" "$full_mb"); peak_again=$(maxof "$peak_again" "$again_mb"); peak_ref=$(maxof "$peak_ref" "$ref_mb")
done
awk -v f="$(median <<<"$fulls")" -v a="$(median <<<"$agains")" -v c="$(median <<<"$refs")" \
    -v cf="$(median <<<"$flushed_refs")" -v pf="$peak_full" -v pa="$peak_again" -v pc="$peak_ref" 'BEGIN {
    printf "whole backup: median %.2f s, copy-and-hash reference %.2f s, time ratio %.3f (goal <= 1.2); peak working set %s MB (reference %s MB)\n", f, c, f / c, pf, pc
    printf "against the reference flushing each copy: median %.2f s, time ratio %.3f\n", cf, f / cf
    printf "backup again, nothing changed: median %.2f s, %.3f of the whole backup; peak working set %s MB\n", a, a / f, pa }'
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
