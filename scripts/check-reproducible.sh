#!/usr/bin/env bash
# check-reproducible.sh [COMMIT]: builds the packages of COMMIT (default HEAD)
# twice, in two fresh clones in folders of different names, and compares the
# zips byte for byte. Exits non-zero when any pair differs.
#   WORK=dir    where the two clones go (default a new folder under TMPDIR;
#               under the ccache base folder the second build is quick)
set -u
repo=$(git -C "$(dirname "$0")" rev-parse --show-toplevel) || exit 1
commit=$(git -C "$repo" rev-parse "${1:-HEAD}") || exit 1
work=${WORK:-$(mktemp -d "${TMPDIR:-/tmp}/tovel-reproducible-XXXXXX")}
status=0
for dir in one second-clone; do
    rm -rf "${work:?}/$dir"
    git clone -q --no-checkout "$repo" "$work/$dir" && git -C "$work/$dir" checkout -q "$commit" || exit 1
    echo "[reproducible] make dist in $work/$dir"
    make -C "$work/$dir" dist >"$work/$dir.log" 2>&1 || { echo "make dist failed: see $work/$dir.log" >&2; exit 1; }
done
for zip in "$work"/one/out/*.zip; do
    other="$work/second-clone/out/${zip##*/}"
    if cmp -s "$zip" "$other"; then echo "[reproducible] ${zip##*/}: identical ($(sha256sum < "$zip" | cut -c1-16))"
    else echo "[reproducible] ${zip##*/}: DIFFERS between the two builds" >&2; status=1; fi
done
exit $status
