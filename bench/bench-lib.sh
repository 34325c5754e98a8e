# Sourced by the bench/*_bench.sh scripts: the build, Wine session and demo
# data steps they share. Set $build before sourcing.

# bench_start TARGET...: builds the targets and starts the build's Wine
# session, stopped again when the script exits.
bench_start() {
    local target
    for target in "$@"; do
        cmake --build "$build" --target "$target" >/dev/null
    done
    bash "$root/scripts/wine-session.sh" start "$build" >/dev/null 2>&1
    trap 'bash "$root/scripts/wine-session.sh" stop "$build" >/dev/null 2>&1 || true' EXIT
}

# winpath PATH: the Wine drive path of a Unix path.
winpath() { echo "Z:$1" | tr / '\\'; }

# bench_demo DATA_DIR USER SEED MESSAGES SESSIONS [FILES]: makes demo data
# once into DATA_DIR (kept between runs; a ".done" mark says it is complete).
bench_demo() {
    local data=$1 user=$2 seed=$3 messages=$4 sessions=$5 files=${6:-200} start
    [ -f "$data/.done" ] && return 0
    rm -rf "$data"; mkdir -p "$data"
    start=$(date +%s.%N)
    "$build/wine-run.sh" "$build/bin/TovelDemo.exe" --root "$(winpath "$data")" --user-id "$user" --seed "$seed" \
        --messages "$messages" --sessions "$sessions" --files "$files" --file-bytes 256 --end-time 1765000000 >/dev/null
    echo "demo data generated in $(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.1f", e - s }') s"
    touch "$data/.done"
}
