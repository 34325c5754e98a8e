#!/usr/bin/env bash
# exchange_bench.sh BUILD_DIR: on demo data (made once with TovelDemo.exe, kept
# in BUILD_DIR/bench-data):
#  - the RTF transcript of a session of about 100,000 messages against reading
#    the same messages' XML through the engine in the same run (goal <= 3x);
#  - an export package of the user's databases (message database of about
#    200 MB) against cp of the two files plus zip of the copies (goal <= 1.3x).
set -eu
build=$(cd "${1:?usage: exchange_bench.sh BUILD_DIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
rtf_messages=${EXCHANGE_BENCH_RTF_MESSAGES:-100000}
pkg_messages=${EXCHANGE_BENCH_PACKAGE_MESSAGES:-1000000}
user=10086

. "$here/bench-lib.sh"
bench_start TovelDemo exchange_bench YvoEngine YvoZip
make_data() { bench_demo "$1" $user 7 "$2" "$3" 10; }  # folder messages sessions

out="$build/bench-data/exchange-out"
rm -rf "$out"; mkdir -p "$out"

# RTF: one session holds (nearly) all messages.
rtf_data="$build/bench-data/exchange-rtf-$rtf_messages"
make_data "$rtf_data" "$rtf_messages" 1
"$build/wine-run.sh" "$build/bin/exchange_bench.exe" "$(winpath "$rtf_data/AppData/Yvo_Data")" $user \
    "$(winpath "$out")" "${EXCHANGE_BENCH_ROUNDS:-5}" | grep '^rtf'

# Package: the whole databases of a large user.
pkg_data="$build/bench-data/exchange-pkg-$pkg_messages"
make_data "$pkg_data" "$pkg_messages" 400
userdir="$pkg_data/AppData/Yvo_Data/$user"
echo "package: msg.db $(( $(stat -c %s "$userdir/msg.db") / 1048576 )) MB"
line=$("$build/wine-run.sh" "$build/bin/exchange_bench.exe" "$(winpath "$pkg_data/AppData/Yvo_Data")" $user \
    "$(winpath "$out")" 1 | grep '^package_ms' | tr -d '\r')
tool_ms=$(echo "$line" | awk '{ print $2 }')
ref="$out/ref"; rm -rf "$ref"; mkdir -p "$ref"
start=$(date +%s.%N)
cp "$userdir/Contacts.db" "$ref/contacts.db"
cp "$userdir/msg.db" "$ref/msg.db"
(cd "$ref" && zip -q ref.zip contacts.db msg.db)
ref_ms=$(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.1f", (e - s) * 1000 }')
awk -v t="$tool_ms" -v r="$ref_ms" 'BEGIN { printf "package: tool %.1f ms, cp + zip %.1f ms, ratio %.2f (goal <= 1.3)\n", t, r, t / r }'
rm -rf "$out"
