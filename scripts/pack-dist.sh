#!/usr/bin/env bash
# pack-dist.sh ZIP STAGE SOURCE_DIR VERSIONS_DIR TOVEL_EXE README SKIN...
#
# Packs the portable package so that the same commit gives the same bytes in
# any folder, at any time, under any umask or time zone: the files staged with
# fixed modes and one time (SOURCE_DATE_EPOCH, else the commit's time), stored
# in sorted order without extra fields (no uid/gid, access or change times).
# README.txt gets a line naming the libraries the tool was built with.
set -euo pipefail
zip=$1 stage=$2 src=$3 versions=$4 exe=$5 readme=$6; shift 6
export LC_ALL=C TZ=UTC
fail() { echo "pack-dist: $*" >&2; exit 1; }
command -v zip >/dev/null || fail "zip is not installed (scripts/setup.sh installs it)"

epoch=${SOURCE_DATE_EPOCH:-$(git -C "$src" log -1 --format=%ct 2>/dev/null || true)}
[ -n "$epoch" ] || epoch=1767225600     # 2026-01-01, where the source is no git checkout

built_with=
for name in tinyxml cjson minizip sqlite3mc; do
    version=$(cat "$versions/$name" 2>/dev/null) || fail "no $versions/$name (run scripts/setup.sh)"
    [ "$name" = sqlite3mc ] && version=${version%% *}
    built_with+="${built_with:+, }$name $version"
done

rm -rf "$stage" "$zip"; mkdir -p "$stage/Skin"
cp "$exe" "$stage/Tovel.exe"
cp "$@" "$stage/Skin/"
# README.txt is UTF-8 with a byte order mark and CRLF lines, as Notepad keeps it.
{ cat "$readme"; printf '\r\n构建所用的库：%s\r\n' "$built_with"; } > "$stage/README.txt"
find "$stage" -type d -exec chmod 755 {} +
find "$stage" -type f -exec chmod 644 {} +
find "$stage" -exec touch -h -d "@$epoch" {} +
(cd "$stage" && find . -type f | sed 's|^\./||' | sort | zip -X -D -q -@ "$zip") || fail "zip could not write $zip"
