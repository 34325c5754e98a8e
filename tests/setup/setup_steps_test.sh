#!/bin/bash
# Steps of scripts/setup.sh that decide what a fresh machine gets: the 32-bit
# probe (32-bit Wine only where the kernel runs 32-bit programs) and the
# pinned SQLite download (npm's failures shown, bad downloads fetched again,
# a new pin unpacked over the old source), and the Debian sources taken on
# Debian 12 and 13 (known-good upstream versions, minizip from zlib, files
# the archive does not serve).
# Usage: setup_steps_test.sh [WORK_DIR]
set -u
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=setup_test_lib.sh
. "$here/setup_test_lib.sh"

# --- 32-bit probe ----------------------------------------------------------------
# Set-up probes before it installs anything: the answer must not depend on
# python3 (absent on a minimal Debian; here a python3 that fails stands in).
runs_32bit_programs; want=$?
mkdir -p "$work/nopython"
printf '#!/bin/sh\nexit 127\n' > "$work/nopython/python3"; chmod +x "$work/nopython/python3"
PATH="$work/nopython:$PATH" runs_32bit_programs; got=$?
[ "$got" = "$want" ] && ok || bad "32-bit probe without python3 answers $got, with it $want"

p="$work/probe"; write_32bit_probe "$p"
[ "$(wc -c < "$p")" -eq "$PROBE_32BIT_SIZE" ] && [ "$(head -c 5 "$p" | od -An -tx1 | tr -d ' ')" = 7f454c4601 ] &&
    ok || bad "the probe is not a 32-bit ELF program of $PROBE_32BIT_SIZE bytes"

# A probe that was not written whole never counts as a 32-bit program that ran:
# an empty file or a script runs as a shell script and exits 0 (or even 42).
while IFS='|' read -r what text; do
    write_32bit_probe() { printf '%b' "$text" > "$1"; }
    runs_32bit_programs >/dev/null 2>&1 && bad "probe refused: $what taken for a 32-bit program" || ok
done <<'EOF'
empty file|
script exiting 0|#!/bin/sh\nexit 0\n
script exiting 42|exit 42\n
EOF
write_32bit_probe() { return 1; }
runs_32bit_programs >/dev/null 2>&1 && bad "probe refused: a failed write taken for a 32-bit program" || ok
. "$here/../../scripts/setup.sh"; set +e     # the real writer again

# --- SQLite tarball ----------------------------------------------------------------
# A stand-in npm (first on PATH) packs tarballs made here; "npm-says" makes it
# fail with that text, "npm-writes" names the tarball it hands out.
fake="$work/fakenpm"; mkdir -p "$fake/bin"
cat > "$fake/bin/npm" <<'NPM'
#!/bin/bash
[ "$1" = config ] && { echo https://registry.example.invalid/; exit 0; }
# like npm, --silent keeps its error to itself
if [ -f "$FAKE/npm-says" ]; then [[ " $* " == *" --silent "* ]] || cat "$FAKE/npm-says" >&2; exit 1; fi
echo "$@" >> "$FAKE/npm-calls"; cp "$FAKE/$(cat "$FAKE/npm-writes")" "./$SQLITE_TGZ"
NPM
chmod +x "$fake/bin/npm"
make_tarball() {   # make_tarball NAME TEXT: a package whose sqlite3.c holds TEXT
    rm -rf "$fake/package"; mkdir -p "$fake/package/deps/sqlite3"
    echo "$2" > "$fake/package/deps/sqlite3/sqlite3.c"; echo "/* h */" > "$fake/package/deps/sqlite3/sqlite3.h"
    tar -czf "$fake/$1" -C "$fake" package; rm -rf "$fake/package"
}
make_tarball old.tgz "old amalgamation"; make_tarball new.tgz "new amalgamation"
sum() { sha256sum "$fake/$1" | cut -d' ' -f1; }
# run_fetch TARBALL: fetch_sqlite against the cache in $work/cache, pinned to that tarball.
run_fetch() {
    ( SRC="$work/cache" SQLITE_TGZ=$1 SQLITE_SHA256=$(sum "$1") FAKE=$fake PATH="$fake/bin:$PATH"
      export SQLITE_TGZ FAKE; fetch_sqlite ) > "$work/out" 2>&1
}
got_source() { cat "$work/cache/npm/sqlite3/sqlite3.c" 2>/dev/null; }

rm -rf "$work/cache"; echo old.tgz > "$fake/npm-writes"
run_fetch old.tgz && [ "$(got_source)" = "old amalgamation" ] && ok || bad "first fetch: $(cat "$work/out")"
# A newly pinned tarball replaces the unpacked source.
echo new.tgz > "$fake/npm-writes"
run_fetch new.tgz && [ "$(got_source)" = "new amalgamation" ] && ok ||
    bad "new pin: source still '$(got_source)': $(cat "$work/out")"
# A partial download left in the cache is removed and fetched again.
head -c 20 "$fake/new.tgz" > "$work/cache/npm/new.tgz"; rm -f "$fake/npm-calls"
run_fetch new.tgz && [ -s "$fake/npm-calls" ] && cmp -s "$fake/new.tgz" "$work/cache/npm/new.tgz" && ok ||
    bad "partial download not fetched again: $(cat "$work/out")"
# A registry that keeps handing out the wrong bytes: an error, nothing kept.
echo old.tgz > "$fake/npm-writes"; rm -f "$work/cache/npm/new.tgz"
if run_fetch new.tgz; then bad "a tarball that never matches its sha256 was accepted"
elif [ -e "$work/cache/npm/new.tgz" ] || ! grep -q "did not match sha256" "$work/out"; then
    bad "mismatching tarball: kept or unclear: $(cat "$work/out")"
else ok; fi
# npm's own message and what was asked for reach the user.
echo "npm error code E404 - Not found" > "$fake/npm-says"; rm -f "$work/cache/npm/new.tgz"
if run_fetch new.tgz; then bad "a failed npm pack was taken for a download"
elif ! grep -q "E404 - Not found" "$work/out" || ! grep -q "$SQLITE_NPM" "$work/out"; then
    bad "npm failure not explained: $(cat "$work/out")"
else ok; fi
rm -f "$fake/npm-says"

# --- Debian sources ------------------------------------------------------------------
# A stand-in apt: "index" lists "package version" pairs; "missing" those whose
# files the archive does not serve (404). A fetched source unpacks with one
# marker file in the library's folder.
index="$work/apt/index"; missing="$work/apt/missing"; mkdir -p "$work/apt"
apt_src() {
    case "$1 $2 $3" in
    "apt-cache showsrc --only-source")
        awk -v p="$4" '$1 == p { print "Package: " $1; print "Version: " $2; print "" }' "$index" ;;
    "apt-get source -qq")
        local pkg=${4%%=*} version=${4#*=}
        if grep -qx "$pkg $version" "$missing"; then echo "E: Failed to fetch ${pkg}_$version.dsc  404  Not Found" >&2; return 100; fi
        local up; up=$(upstream_version "$version")
        mkdir -p "$pkg-$up/contrib/minizip"; echo "$pkg $version" > "$pkg-$up/from"; echo "$pkg $version" > "$pkg-$up/contrib/minizip/from" ;;
    *) echo "unexpected apt call: $*" >&2; return 1 ;;
    esac
}
# fetch NAME: fetch_debian_source in a subshell (it exits on failure); output in $work/out.
fetch() { ( DEB_SRC="$work/deb"; fetch_debian_source "$1" ) > "$work/out" 2>&1; }
unpacked() { cat "$work/deb/$1/src/from" 2>/dev/null; }

# name|index (pairs, comma-separated)|not served|want exit|want unpacked|wanted text
while IFS='|' read -r name list gone want from text; do
    [ -n "$name" ] || continue
    rm -rf "$work/deb"; tr ',' '\n' <<<"$list" > "$index"; tr ',' '\n' <<<"$gone" > "$missing"
    fetch "${name%% *}"; rc=$?
    if [ "$want" = 0 ] && [ $rc != 0 ]; then bad "$name: failed: $(cat "$work/out")"
    elif [ "$want" != 0 ] && [ $rc = 0 ]; then bad "$name: no error: $(cat "$work/out")"
    elif [ -n "$from" ] && [ "$(unpacked "${name%% *}")" != "$from" ]; then bad "$name: unpacked '$(unpacked "${name%% *}")', want '$from'"
    elif [ -n "$text" ] && ! grep -qF -- "$text" "$work/out"; then bad "$name: no '$text' in: $(cat "$work/out")"
    else ok; fi
done <<'EOF'
tinyxml on Debian 12|tinyxml 2.6.2-6,tinyxml 2.6.2-6+deb12u1||0|tinyxml 2.6.2-6+deb12u1|
cjson on Debian 13|cjson 1.7.18-3.1,cjson 1.7.18-3.1+deb13u1||0|cjson 1.7.18-3.1+deb13u1|
minizip on Debian 12|minizip 1.1-8+deb12u1||0|minizip 1.1-8+deb12u1|
minizip from zlib on Debian 13|zlib 1:1.3.dfsg+really1.3.1-1,zlib 1:1.3.dfsg+really1.3.1-1+deb13u1||0|zlib 1:1.3.dfsg+really1.3.1-1+deb13u1|
minizip when the newest revision is not served|zlib 1:1.3.dfsg+really1.3.1-1,zlib 1:1.3.dfsg+really1.3.1-1+deb13u1|zlib 1:1.3.dfsg+really1.3.1-1+deb13u1|0|zlib 1:1.3.dfsg+really1.3.1-1|did not serve zlib 1:1.3.dfsg+really1.3.1-1+deb13u1
tinyxml not served, nothing fetched before|tinyxml 2.6.2-7|tinyxml 2.6.2-7|1||the archive did not serve its files
cjson of an unchecked upstream|cjson 1.7.19-1||1||Debian offers cjson 1.7.19-1, none of them a version the tool is checked with
EOF

# A source fetched before is kept, with a warning, when the archive does not
# serve the one the index names now.
rm -rf "$work/deb"; echo "tinyxml 2.6.2-6+deb12u1" > "$index"; : > "$missing"; fetch tinyxml
printf 'tinyxml 2.6.2-7\n' > "$index"; echo "tinyxml 2.6.2-7" > "$missing"
fetch tinyxml && [ "$(unpacked tinyxml)" = "tinyxml 2.6.2-6+deb12u1" ] && grep -q "fetched before" "$work/out" && ok ||
    bad "source fetched before not kept: $(cat "$work/out")"
# What the libraries are recorded as built from: the library, and the
# package where it is another.
( DEB_SRC="$work/deb" HERE="$here/../../scripts"; printf 'zlib 1:1.3.dfsg+really1.3.1-1\n' > "$index"; : > "$missing"
  fetch_debian_source minizip >/dev/null 2>&1; wanted_versions /dev/null ) 2>/dev/null | grep -E '^(tinyxml|minizip) ' > "$work/wanted"
printf 'tinyxml 2.6.2-6+deb12u1\nminizip zlib 1:1.3.dfsg+really1.3.1-1\n' | diff - "$work/wanted" >/dev/null && ok ||
    bad "recorded versions: $(cat "$work/wanted")"

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
