#!/usr/bin/env bash
# verify_bench.sh BUILD_DIR: Verify against a reference in one run.
# Demo user 10086 (about 2,500 received files of about 60 KB, 20,000
# messages) is backed up once into a tool folder (kept between runs). Verify
# then checks that copy, against a small reference program that reads the
# same manifest and hashes the same files with the same API (CNG SHA-256,
# 1 MB reads) and does nothing else; Verify also runs the integrity check of
# the three databases. Goal: time ratio <= 1.2. Median and best of
# VERIFY_BENCH_ROUNDS rounds (default 5), after one untimed round of each
# (file cache warm for both); the ratio is taken of the medians. Peak working
# set of both processes is printed as well.
set -eu
build=$(cd "${1:?usage: verify_bench.sh BUILD_DIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
data="$build/bench-data/verify-v1"
rounds=${VERIFY_BENCH_ROUNDS:-5}
exe="$build/bin/verify_bench.exe"

. "$here/bench-lib.sh"
bench_start verify_bench SQLite3 YvoZip
run() { "$build/wine-run.sh" "$exe" "$@" | tr -d '\r'; }
median() { tr ' ' '\n' | grep . | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
best() { tr ' ' '\n' | grep . | sort -g | head -n1; }
maxof() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "" || b + 0 > a + 0) print b; else print a }'; }
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"

if [ ! -f "$data/.done" ]; then
    rm -rf "$data"; mkdir -p "$data/demo" "$data/tool"
    run gen "$(winpath "$data/demo")" >/dev/null
    run backup "$(winpath "$data/demo")" "$(winpath "$data/tool")" >/dev/null || { echo "the backup of the bench data failed" >&2; exit 1; }
    touch "$data/.done"
fi
tool=$(winpath "$data/tool")
echo "copy: $(du -sb "$data/tool" | awk '{ printf "%.1f MB", $1 / 1e6 }'), $(wc -l < "$data/tool/Yvo_Data/backup-10086.sha256") files listed"

run ref "$tool" >/dev/null; run verify "$tool" >/dev/null  # warm the file cache
refs=; verifies=; refpeak=; peak=
for r in $(seq "$rounds"); do
    read -r ref_s ref_mb ref_details < <(run ref "$tool") || { echo "round $r: the reference printed no result" >&2; exit 1; }
    read -r ver_s ver_mb ver_details < <(run verify "$tool") || { echo "round $r: Verify printed no result" >&2; exit 1; }
    printf 'round %d: reference %.3f s (%s, peak %s MB), Verify %.3f s (%s, peak %s MB)\n' "$r" "$ref_s" "$ref_details" "$ref_mb" "$ver_s" "$ver_details" "$ver_mb"
    refs+=" $ref_s"; verifies+=" $ver_s"; peak=$(maxof "$peak" "$ver_mb"); refpeak=$(maxof "$refpeak" "$ref_mb")
done
awk -v r="$(median <<<"$refs")" -v v="$(median <<<"$verifies")" -v br="$(best <<<"$refs")" -v bv="$(best <<<"$verifies")" -v p="$peak" -v rp="$refpeak" 'BEGIN {
    printf "verify: median %.3f s, reference %.3f s, time ratio %.3f (goal <= 1.2); best %.3f s / %.3f s; peak working set %s MB (reference %s MB)\n", v, r, v / r, bv, br, p, rp }'
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
