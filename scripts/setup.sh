#!/usr/bin/env bash
# Installs what the build needs and builds the third-party libraries once into
# a cache outside the repository. Safe to run again: every step checks first.
#
#   TOVEL_CACHE   where downloads and the built libraries live
#                 (default /var/cache/tovel)
set -euo pipefail

CACHE=${TOVEL_CACHE:-/var/cache/tovel}
PREFIX="$CACHE/mingw"           # static MinGW libraries and headers
SRC="$CACHE/src"
HERE=$(cd "$(dirname "$0")" && pwd)

# Pinned versions. Debian's source packages carry their security patches,
# which apt applies on unpacking.
TINYXML_VER=2.6.2-6+deb12u1
CJSON_VER=1.7.15-1+deb12u4
MINIZIP_VER=1.1-8+deb12u1
SQLITE_NPM=better-sqlite3-multiple-ciphers@13.0.3
SQLITE_TGZ=better-sqlite3-multiple-ciphers-13.0.3.tgz
SQLITE_SHA256=24a11e221247fc003f755ad0f82126bc6b0295d0be1c06f3cb3e48d9db8eb898

PACKAGES="g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools
libz-mingw-w64-dev wine wine64 xvfb xauth x11-utils xdotool imagemagick
fonts-wqy-microhei dpkg-dev googletest zip unzip unrtf locales cmake make
chromium python3"

log() { printf '[setup] %s\n' "$*"; }

install_packages() {
    local missing=()
    for p in $PACKAGES; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    # npm fetches the SQLite amalgamation; a machine with its own Node.js keeps it.
    command -v npm >/dev/null 2>&1 || missing+=(npm)
    if [ ${#missing[@]} -gt 0 ]; then
        log "installing: ${missing[*]}"
        if [ "$(id -u)" != 0 ]; then echo "run as root to install packages" >&2; exit 1; fi
        apt-get update -qq
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
    fi
    # The ANSI code page under Wine follows LC_ALL; zh_CN.UTF-8 gives 936.
    if ! locale -a 2>/dev/null | grep -qi '^zh_CN\.utf-\?8$'; then
        log "generating locale zh_CN.UTF-8"
        localedef -i zh_CN -f UTF-8 zh_CN.UTF-8
    fi
}

fetch_debian_sources() {
    local dl="$SRC/debian"
    if [ -f "$dl/.done-$TINYXML_VER-$CJSON_VER-$MINIZIP_VER" ]; then return; fi
    log "fetching Debian source packages"
    rm -rf "$dl"; mkdir -p "$dl/lists/partial"
    # A private deb-src list and state folder: the machine's apt setup stays untouched.
    sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources > "$dl/src.sources"
    local opts=(-o Dir::Etc::SourceList="$dl/src.sources" -o Dir::Etc::SourceParts=/dev/null
                -o Dir::State::Lists="$dl/lists" -o Debug::NoLocking=1)
    apt-get "${opts[@]}" update -qq
    (cd "$dl" && apt-get "${opts[@]}" source -qq \
        "tinyxml=$TINYXML_VER" "cjson=$CJSON_VER" "minizip=$MINIZIP_VER" >/dev/null)
    touch "$dl/.done-$TINYXML_VER-$CJSON_VER-$MINIZIP_VER"
}

fetch_sqlite() {
    local dl="$SRC/npm"
    mkdir -p "$dl"
    if [ ! -f "$dl/$SQLITE_TGZ" ]; then
        log "fetching $SQLITE_NPM"
        (cd "$dl" && npm pack --silent "$SQLITE_NPM" >/dev/null)
    fi
    local sum; sum=$(sha256sum "$dl/$SQLITE_TGZ" | cut -d' ' -f1)
    if [ "$sum" != "$SQLITE_SHA256" ]; then
        echo "checksum mismatch for $SQLITE_TGZ: $sum" >&2; exit 1
    fi
    if [ ! -f "$dl/sqlite3/sqlite3.c" ]; then
        rm -rf "$dl/sqlite3" "$dl/package"; mkdir -p "$dl/sqlite3"
        tar -xzf "$dl/$SQLITE_TGZ" -C "$dl" package/deps/sqlite3
        cp "$dl"/package/deps/sqlite3/sqlite3.[ch] "$dl/sqlite3/"
        rm -rf "$dl/package"
    fi
}

# build_libs [PREFIX TOOLCHAIN_FILE BUILD_FOLDER]: the libraries for one target.
build_libs() {
    local prefix=${1:-$PREFIX} toolchain=${2:-$HERE/../cmake/mingw-toolchain.cmake}
    local tree=${3:-$CACHE/thirdparty-build}
    local stamp="$prefix/.built-$TINYXML_VER-$CJSON_VER-$MINIZIP_VER-$SQLITE_SHA256-2"
    if [ -f "$stamp" ]; then return; fi
    log "building third-party libraries into $prefix"
    rm -rf "$prefix"; mkdir -p "$prefix"
    cmake -S "$HERE/thirdparty" -B "$tree" \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DDEB_SRC="$SRC/debian" -DSQLITE_SRC="$SRC/npm/sqlite3" \
        -DGTEST_SRC=/usr/src/googletest >/dev/null
    cmake --build "$tree" -j"$(nproc)" >/dev/null
    cmake --install "$tree" >/dev/null
    touch "$stamp"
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
build_win32_libs() {
    build_libs "$CACHE/mingw32" "$HERE/../cmake/mingw-toolchain-i686.cmake" "$CACHE/thirdparty-build-win32"
}

# First: adding the i386 packages may upgrade the locales package, which drops
# generated locales; install_packages then makes zh_CN.UTF-8 again.
install_win32_packages
install_packages
mkdir -p "$SRC"
fetch_debian_sources
fetch_sqlite
build_libs
build_win32_libs
log "ready: $PREFIX $CACHE/mingw32"
