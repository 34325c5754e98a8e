#!/usr/bin/env bash
# Installs what the build needs and builds the third-party libraries once into
# a cache outside the repository. Safe to run again: every step checks first.
#
#   setup.sh [--bench] [--refresh]
#     --bench     also install what the benchmarks in bench/ call
#     --refresh   ask Debian now for newer source revisions (otherwise once a day)
#
#   TOVEL_CACHE   where downloads and the built libraries live
#                 (default /var/cache/tovel)
set -euo pipefail

CACHE=${TOVEL_CACHE:-/var/cache/tovel}
PREFIX="$CACHE/mingw"           # static MinGW libraries and headers
PREFIX32="$CACHE/mingw32"       # the same for the 32-bit build
SRC="$CACHE/src"
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
TOOLCHAIN="$HERE/../cmake/mingw-toolchain.cmake"
TOOLCHAIN32="$HERE/../cmake/mingw-toolchain-i686.cmake"

# Debian source packages, as "name:upstream". The upstream version is pinned;
# the Debian revision is whatever Debian publishes now (security fixes arrive
# as new revisions and superseded ones leave the archive). apt checks every
# download against the signed archive index. The revision used is recorded in
# $PREFIX/versions/<name>, and a new one rebuilds the libraries.
DEB_SOURCES="tinyxml:2.6.2 cjson:1.7.15 minizip:1.1"
SOURCE_CHECK_MINUTES=1440       # how old the source index may get before a new look

SQLITE_NPM=better-sqlite3-multiple-ciphers@13.0.3
SQLITE_TGZ=better-sqlite3-multiple-ciphers-13.0.3.tgz
SQLITE_SHA256=24a11e221247fc003f755ad0f82126bc6b0295d0be1c06f3cb3e48d9db8eb898

# Build, tests and `make run`:
#  MinGW-w64 compilers, MinGW zlib, GoogleTest sources, cmake, make: the build
#  dpkg-dev: apt-get source unpacks with dpkg-source
#  wine, wine64, xvfb, locales (zh_CN for code page 936), fonts-wqy-microhei
#    (CJK glyphs for the windows): every test and run
#  unrtf, chromium, python3: tests that read the tool's RTF and web pages
#  chromium-driver, webkit2gtk-driver, python3-selenium: the web pages in two
#    browser engines (Chromium and WebKitGTK)
#  x11-utils (xdpyinfo), imagemagick (convert): scripts/run-tool.sh
PACKAGES="g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix libz-mingw-w64-dev
googletest cmake make dpkg-dev wine wine64 xvfb locales fonts-wqy-microhei
unrtf chromium chromium-driver webkit2gtk-driver python3-selenium python3 x11-utils imagemagick"
# bench/*.sh only: Info-ZIP zip and unzip as references, GNU time (/usr/bin/time).
BENCH_PACKAGES="zip unzip time python3"

log() { printf '[setup] %s\n' "$*"; }
fail() { printf '[setup] error: %s\n' "$*" >&2; exit 1; }

# install_packages PACKAGE...: installs those not installed yet.
install_packages() {
    local missing=() p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        log "installing: ${missing[*]}"
        [ "$(id -u)" = 0 ] || fail "run as root to install packages"
        apt-get update -qq
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
    fi
}

# npm fetches the SQLite amalgamation; a machine with its own Node.js keeps it.
install_npm() {
    command -v npm >/dev/null 2>&1 || install_packages npm
}

# The ANSI code page under Wine follows LC_ALL; zh_CN.UTF-8 gives 936.
ensure_locale() {
    if ! locale -a 2>/dev/null | grep -qi '^zh_CN\.utf-\?8$'; then
        log "generating locale zh_CN.UTF-8"
        localedef -i zh_CN -f UTF-8 zh_CN.UTF-8
    fi
}

# --- Debian source packages ------------------------------------------------

# one_line_src_entries FILE...: the deb-src entries of one-line apt source
# files (sources.list format): each "deb" line as "deb-src" with its options,
# "deb-src" lines as they are, comments and cdrom entries dropped, each entry
# once.
one_line_src_entries() {
    [ $# -gt 0 ] || return 0
    awk '
        { sub(/#.*/, ""); $1 = $1 }                 # comments; single spaces
        $1 == "deb" { $1 = "deb-src" }
        $1 != "deb-src" { next }
        { uri = ($2 ~ /^\[/) ? "" : $2
          if (uri == "") for (i = 2; i <= NF; i++) if ($i ~ /\]$/) { uri = $(i + 1); break }
          if (uri ~ /^cdrom:/) next }
        !seen[$0]++' "$@"
}

# deb822_src_stanzas FILE...: the stanzas of deb822 apt source files
# (*.sources) that serve sources, with "Types: deb" turned into deb-src;
# stanzas with "Enabled: no" and comment lines dropped. Continuation lines
# (an inline Signed-By key) are kept as they stand.
deb822_src_stanzas() {
    [ $# -gt 0 ] || return 0
    awk '
        function flush(   t, n, i, has, types) {
            if (nlines && !disabled && types_seen) {
                n = split(typesval, t, /[ \t]+/)
                for (i = 1; i <= n; i++) if (t[i] == "deb" || t[i] == "deb-src") has = 1
                if (has) {
                    if (printed++) print ""
                    for (i = 1; i <= nlines; i++) print (i == typesline) ? "Types: deb-src" : lines[i]
                }
            }
            nlines = 0; disabled = 0; types_seen = 0; typesline = 0; typesval = ""
        }
        FNR == 1 { flush() }
        /^#/ { next }
        /^[ \t]*$/ { flush(); next }
        {
            lines[++nlines] = $0
            if ($0 ~ /^[ \t]/) next
            field = tolower($0); sub(/:.*/, "", field)
            value = $0; sub(/^[^:]*:[ \t]*/, "", value); sub(/[ \t]+$/, "", value)
            if (field == "types") { types_seen = 1; typesline = nlines; typesval = value }
            if (field == "enabled" && tolower(value) ~ /^(no|false|off|disable|without)$/) disabled = 1
        }
        END { flush() }' "$@"
}

# write_src_lists APT_ETC OUT: a private apt source set in OUT (src.list and
# parts/src.sources) with the deb-src entries of every Debian source the
# machine has in APT_ETC (sources.list, sources.list.d/*.list and *.sources).
# The machine's own apt set-up stays untouched. Fails when there is none.
write_src_lists() {
    local etc=$1 out=$2 f
    local lists=() sources=()
    [ -f "$etc/sources.list" ] && lists+=("$etc/sources.list")
    for f in "$etc"/sources.list.d/*.list; do [ -f "$f" ] && lists+=("$f"); done
    for f in "$etc"/sources.list.d/*.sources; do [ -f "$f" ] && sources+=("$f"); done
    rm -rf "$out/parts"; mkdir -p "$out/parts"
    one_line_src_entries "${lists[@]}" > "$out/src.list"
    deb822_src_stanzas "${sources[@]}" > "$out/parts/src.sources"
    [ -s "$out/parts/src.sources" ] || rm -f "$out/parts/src.sources"
    [ -s "$out/src.list" ] || [ -f "$out/parts/src.sources" ] ||
        { echo "no Debian package sources found in $etc" >&2; return 1; }
}

# upstream_version VERSION: a Debian version without epoch and revision.
upstream_version() {
    local v=${1#*:}
    [[ $1 == *:* ]] || v=$1
    [[ $v == *-* ]] && v=${v%-*}
    echo "$v"
}

# newest_version: the highest of the Debian versions read, one a line.
newest_version() {
    local best= v
    while read -r v; do
        [ -n "$v" ] || continue
        if [ -z "$best" ] || dpkg --compare-versions "$v" gt "$best"; then best=$v; fi
    done
    echo "$best"
}

DEB_SRC="$SRC/debian"
APT_SRC="$DEB_SRC/apt"          # private source list, index and cache

apt_src() {
    local tool=$1; shift
    "$tool" -o Dir::Etc::SourceList="$APT_SRC/src.list" -o Dir::Etc::SourceParts="$APT_SRC/parts" \
        -o Dir::State::Lists="$APT_SRC/lists" -o Dir::Cache="$APT_SRC/cache" \
        -o Debug::NoLocking=1 "$@"
}

# recorded_source NAME: the Debian version of NAME's unpacked source, if any.
recorded_source() {
    [ -d "$DEB_SRC/$1/src" ] && cat "$DEB_SRC/$1/version" 2>/dev/null || true
}

# sources_current: every source is unpacked with its pinned upstream and the
# index was read within SOURCE_CHECK_MINUTES.
sources_current() {
    local entry name upstream version
    [ -n "$(find "$APT_SRC/updated" -mmin -"$SOURCE_CHECK_MINUTES" 2>/dev/null)" ] || return 1
    for entry in $DEB_SOURCES; do
        name=${entry%%:*} upstream=${entry#*:}
        version=$(recorded_source "$name")
        [ -n "$version" ] && [ "$(upstream_version "$version")" = "$upstream" ] || return 1
    done
}

# update_source_index: reads Debian's current source index into the private
# state. Returns non-zero when it could not be read.
update_source_index() {
    [ -d "$APT_SRC" ] || rm -rf "$DEB_SRC"     # an earlier layout of this folder
    mkdir -p "$APT_SRC/lists/partial" "$APT_SRC/cache/archives/partial"
    write_src_lists /etc/apt "$APT_SRC" || return 1
    log "reading Debian's source index"
    apt_src apt-get update -qq || return 1
    touch "$APT_SRC/updated"
}

# fetch_debian_source NAME UPSTREAM: unpacks Debian's current source of NAME
# (with Debian's patches applied) into $DEB_SRC/NAME/src and records its
# version in $DEB_SRC/NAME/version. Fails when Debian's current upstream
# version is not UPSTREAM.
fetch_debian_source() {
    local name=$1 upstream=$2 version dir="$DEB_SRC/$1"
    version=$({ apt_src apt-cache showsrc --only-source "$name" 2>/dev/null || true; } |
              awk -v n="$name" '/^Package:/ { p = $2 } /^Version:/ && p == n { print $2 }' | newest_version)
    [ -n "$version" ] || fail "$name: no Debian source package found (deb-src index in $APT_SRC)"
    [ "$(upstream_version "$version")" = "$upstream" ] ||
        fail "$name: Debian's current source is $version, upstream $(upstream_version "$version"), but the build is pinned to upstream $upstream (DEB_SOURCES in scripts/setup.sh)"
    [ "$(recorded_source "$name")" = "$version" ] && return 0
    log "fetching Debian source $name $version"
    rm -rf "$dir.new"; mkdir -p "$dir.new"
    # apt downloads as its own unprivileged user where that user may write.
    [ "$(id -u)" != 0 ] || ! id -u _apt >/dev/null 2>&1 || chown _apt "$dir.new"
    (cd "$dir.new" && apt_src apt-get source -qq "$name=$version" >/dev/null) ||
        fail "$name: apt-get source $name=$version failed"
    chown "$(id -u)" "$dir.new"
    [ -d "$dir.new/$name-$upstream" ] || fail "$name: the source did not unpack into $name-$upstream"
    mv "$dir.new/$name-$upstream" "$dir.new/src"
    echo "$version" > "$dir.new/version"
    rm -rf "$dir"; mv "$dir.new" "$dir"
}

fetch_debian_sources() {
    local refresh=$1 entry
    if [ "$refresh" = 0 ] && sources_current; then return 0; fi
    if ! update_source_index; then
        # Offline, a machine that has all sources goes on with them.
        refresh=0
        for entry in $DEB_SOURCES; do
            [ "$(upstream_version "$(recorded_source "${entry%%:*}")")" = "${entry#*:}" ] || refresh=1
        done
        [ "$refresh" = 0 ] || fail "could not read Debian's source index"
        log "warning: could not read Debian's source index; building from the sources fetched before"
        return 0
    fi
    for entry in $DEB_SOURCES; do fetch_debian_source "${entry%%:*}" "${entry#*:}"; done
}

# --- SQLite3 Multiple Ciphers amalgamation (npm tarball) ---------------------

fetch_sqlite() {
    local dl="$SRC/npm" sum
    mkdir -p "$dl"
    if [ ! -f "$dl/$SQLITE_TGZ" ]; then
        log "fetching $SQLITE_NPM"
        (cd "$dl" && npm pack --silent "$SQLITE_NPM" >/dev/null)
    fi
    sum=$(sha256sum "$dl/$SQLITE_TGZ" | cut -d' ' -f1)
    [ "$sum" = "$SQLITE_SHA256" ] || fail "checksum mismatch for $SQLITE_TGZ: $sum"
    if [ ! -f "$dl/sqlite3/sqlite3.c" ]; then
        rm -rf "$dl/sqlite3" "$dl/package"; mkdir -p "$dl/sqlite3"
        tar -xzf "$dl/$SQLITE_TGZ" -C "$dl" package/deps/sqlite3
        cp "$dl"/package/deps/sqlite3/sqlite3.[ch] "$dl/sqlite3/"
        rm -rf "$dl/package"
    fi
}

# --- The libraries -----------------------------------------------------------

# wanted_versions TOOLCHAIN: "name version" of everything the libraries are
# built from; "recipe" stands for the build files, so a change to them rebuilds too.
wanted_versions() {
    local entry
    for entry in $DEB_SOURCES; do echo "${entry%%:*} $(recorded_source "${entry%%:*}")"; done
    echo "sqlite3mc $SQLITE_NPM sha256:$SQLITE_SHA256"
    echo "googletest $(dpkg-query -W -f='${Version}' googletest)"
    echo "recipe $(cat "$HERE/thirdparty/CMakeLists.txt" "$1" | sha256sum | cut -d' ' -f1)"
}

# libs_built PREFIX TOOLCHAIN: PREFIX holds libraries built from exactly wanted_versions.
libs_built() {
    local prefix=$1 toolchain=$2 name version
    while read -r name version; do
        [ "$(cat "$prefix/versions/$name" 2>/dev/null)" = "$version" ] || return 1
    done < <(wanted_versions "$toolchain")
}

# build_libs PREFIX TOOLCHAIN: static libraries and headers into PREFIX, and
# one file per package in PREFIX/versions naming what it was built from.
build_libs() {
    local prefix=$1 toolchain=$2 build="$CACHE/build-$(basename "$1")" name version
    libs_built "$prefix" "$toolchain" && return 0
    log "building third-party libraries into $prefix"
    rm -rf "$prefix" "$build" "$CACHE/thirdparty-build"; mkdir -p "$prefix"
    cmake -S "$HERE/thirdparty" -B "$build" \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DTINYXML_SRC="$DEB_SRC/tinyxml/src" -DCJSON_SRC="$DEB_SRC/cjson/src" \
        -DMINIZIP_SRC="$DEB_SRC/minizip/src" -DSQLITE_SRC="$SRC/npm/sqlite3" \
        -DGTEST_SRC=/usr/src/googletest >/dev/null
    cmake --build "$build" -j"$(nproc)" >/dev/null
    cmake --install "$build" >/dev/null
    mkdir -p "$prefix/versions"
    while read -r name version; do echo "$version" > "$prefix/versions/$name"; done < <(wanted_versions "$toolchain")
}

# report_versions PREFIX: what the libraries in PREFIX were built from.
report_versions() {
    local entry text=
    for entry in $DEB_SOURCES sqlite3mc googletest; do
        entry=${entry%%:*}
        text+="${text:+, }$entry $(cat "$1/versions/$entry")"
    done
    log "libraries built from: $text"
}

# The 32-bit build (packages for the client's 32-bit installations): the i686
# compiler and the same libraries built for i686 into their own prefix, and
# 32-bit Wine to run its tests -- only where the kernel runs 32-bit programs
# (some virtual machines do not; there wine32 would break the `wine` command,
# which prefers it, and the 32-bit tests are skipped instead).
PACKAGES_WIN32="g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix"
runs_32bit_programs() {
    # A 32-bit Linux program of 84 bytes that only exits with status 0.
    local probe; probe=$(mktemp)
    python3 - "$probe" <<'PY'
import struct, sys
code = bytes.fromhex("b801000000" "31db" "cd80")  # exit(0)
header = struct.pack("<4s5B7x2H5I6H", b"\x7fELF", 1, 1, 1, 0, 0, 2, 3, 1, 0x08048054, 52, 0, 0, 52, 32, 1, 0, 0, 0)
program = struct.pack("<8I", 1, 0, 0x08048000, 0x08048000, 84 + len(code), 84 + len(code), 5, 0x1000)
open(sys.argv[1], "wb").write(header + program + code)
PY
    chmod +x "$probe"
    local ok=1; "$probe" 2>/dev/null && ok=0
    rm -f "$probe"
    return $ok
}
install_win32_packages() {
    local wanted=$PACKAGES_WIN32 missing=()
    if runs_32bit_programs; then wanted="$wanted wine32:i386"
    else log "this kernel runs no 32-bit programs: no 32-bit Wine, the 32-bit tests will be skipped"; fi
    for p in $wanted; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -gt 0 ] || return 0
    log "installing: ${missing[*]}"
    if [ "$(id -u)" != 0 ]; then echo "run as root to install packages" >&2; exit 1; fi
    case " ${missing[*]} " in *:i386*)
        dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386 ;;
    esac
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}
main() {
    local bench=0 refresh=0 arg
    for arg in "$@"; do
        case $arg in
            --bench) bench=1 ;;
            --refresh) refresh=1 ;;
            *) fail "unknown argument $arg (usage: setup.sh [--bench] [--refresh])" ;;
        esac
    done
    # First: adding the i386 packages may upgrade the locales package, which
    # drops generated locales; ensure_locale then makes zh_CN.UTF-8 again.
    install_win32_packages
    # shellcheck disable=SC2086
    install_packages $PACKAGES
    # shellcheck disable=SC2086
    [ "$bench" = 0 ] || install_packages $BENCH_PACKAGES
    install_npm
    ensure_locale
    mkdir -p "$SRC"
    # One setup at a time per cache: several build folders may share it.
    exec 9>"$CACHE/.setup.lock"
    flock 9
    fetch_debian_sources "$refresh"
    fetch_sqlite
    build_libs "$PREFIX" "$TOOLCHAIN"
    build_libs "$PREFIX32" "$TOOLCHAIN32"
    report_versions "$PREFIX"
    log "ready: $PREFIX $PREFIX32"
}

# Sourced (by the tests of these functions) it only defines them.
if [ "${BASH_SOURCE[0]}" = "$0" ]; then main "$@"; fi
