#!/bin/bash
# The package packs to the same bytes whatever the folder, time of day, umask
# and time zone, its README.txt names the libraries it was built with, and
# the built Tovel.exe carries no link time stamp.
# Usage: pack_dist_test.sh OBJDUMP TOVEL_EXE [WORK_DIR]
set -u
objdump=$1 exe=$2
here=$(cd "$(dirname "$0")" && pwd); src="$here/../.."
work=${3:-$(mktemp -d)}
rm -rf "$work"; mkdir -p "$work"
passed=0 failed=0
ok() { passed=$((passed + 1)); }
bad() { failed=$((failed + 1)); printf 'FAILED: %s\n' "$*"; }

stamp=$("$objdump" -p "$exe" | awk '/^Time\/Date/ { $1 = ""; print }')
grep -q '1970' <<<"$stamp" && ok || bad "Tovel.exe carries a link time stamp:$stamp"

# A small package: an executable, two skins, a read-me, the versions record.
fix="$work/fixture"; mkdir -p "$fix/skin" "$fix/versions"
printf 'MZ tool' > "$fix/tool.exe"; printf '<a/>' > "$fix/skin/b.xml"; printf '<b/>' > "$fix/skin/a.xml"
printf '\xef\xbb\xbfread me\r\n' > "$fix/README.txt"
for v in "tinyxml 2.6.2-6" "cjson 1.7.15-1" "minizip 1.1-8" "sqlite3mc better-sqlite3-multiple-ciphers@13.0.3 sha256:00"; do
    echo "${v#* }" > "$fix/versions/${v%% *}"
done
# pack FOLDER: pack in a folder of its own, with a later clock, another umask and zone.
pack() {
    mkdir -p "$1/in"; cp -r "$fix/." "$1/in/"
    touch "$1/in/tool.exe" "$1/in/skin/"*
    (umask "$2"; TZ=$3 bash "$src/scripts/pack-dist.sh" "$1/out.zip" "$1/stage" "$1/in" "$1/in/versions" \
        "$1/in/tool.exe" "$1/in/README.txt" "$1/in/skin/b.xml" "$1/in/skin/a.xml")
}
SOURCE_DATE_EPOCH=1765000000 pack "$work/one" 022 UTC || bad "pack-dist failed"
sleep 1.1
SOURCE_DATE_EPOCH=1765000000 pack "$work/second-folder" 002 Asia/Shanghai || bad "pack-dist failed"
cmp -s "$work/one/out.zip" "$work/second-folder/out.zip" && ok || bad "two packs of the same files differ"
[ "$(unzip -Z1 "$work/one/out.zip" | tr '\n' ' ')" = "README.txt Skin/a.xml Skin/b.xml Tovel.exe " ] && ok ||
    bad "entries not sorted or not as packed: $(unzip -Z1 "$work/one/out.zip" | tr '\n' ' ')"
unzip -p "$work/one/out.zip" README.txt | grep -q $'构建所用的库：tinyxml 2.6.2-6, cjson 1.7.15-1, minizip 1.1-8, sqlite3mc better-sqlite3-multiple-ciphers@13.0.3\r$' &&
    ok || bad "README.txt does not name the libraries: $(unzip -p "$work/one/out.zip" README.txt)"

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
