#!/usr/bin/env bash
# package-test.sh ZIP BIN_FOLDER win64|win32 OBJDUMP CLIENT_LIBRARY...
#
# Installs the package as a user would, on a PC that holds nothing else: a
# fresh Wine prefix (32-bit Wine runs the win32 package), its own
# X display, the client's program folder (the client's libraries and
# App.config: the stand-ins of this build), the package unpacked into it, demo
# chat data of the client, and then the scripted walk-through of every window
# (sign-in, menus, data paths, a backup, the chooser, the viewer). A file the
# tool needs but the package lacks fails the walk-through.
set -u
zip=$1; bin=$2; arch=$3; objdump=$4; shift 4
fail() { echo "package test: $*" >&2; exit 1; }
[ -f "$zip" ] || fail "no package at $zip (build the target dist)"
# The Wine loader of the package's kind: plain `wine` prefers the 32-bit one
# where it is installed, which 64-bit programs cannot use.
case "$arch" in
    win64) format=pei-x86-64 loader=/usr/lib/wine/wine64 ;;
    win32) format=pei-i386 loader=/usr/lib/wine/wine ;;
    *) fail "unknown kind $arch" ;;
esac
[ -x "$loader" ] || loader=wine
boot=/usr/lib/wine/wine64; [ -x "$boot" ] || boot=wine

work=$(mktemp -d "${TMPDIR:-/tmp}/tovel-package-$arch-XXXXXX")
xvfb=
cleanup() {
    WINEPREFIX="$work/prefix" wineserver -k >/dev/null 2>&1
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# What the package holds: the tool, its read-me and every skin of the build,
# nothing of the client's (unpacking must not replace the client's files).
unzip -Z1 "$zip" | grep -v '/$' | sort > "$work/have"
{ echo Tovel.exe; echo README.txt; (cd "$bin/Skin" && ls -1 | sed 's|^|Skin/|'); } | sort > "$work/want"
diff -u "$work/want" "$work/have" || fail "package contents differ from the tool's files (- missing, + extra)"
client_files="$(printf '%s.dll ' "$@")App.config"

mkdir -p "$work/unpacked"
unzip -q "$zip" -d "$work/unpacked" || fail "cannot unpack $zip"
[ "$(head -c 3 "$work/unpacked/README.txt" | od -An -tx1 | tr -d ' ')" = efbbbf ] ||
    fail "README.txt is not UTF-8 with a byte order mark"
"$objdump" -f "$work/unpacked/Tovel.exe" | grep -q "file format $format" || fail "Tovel.exe is not $format"
bash "$(dirname "$0")/check-imports.sh" "$objdump" "$work/unpacked/Tovel.exe" || fail "Tovel.exe needs libraries Windows lacks"

# Debian's wine runs 32-bit prefixes with its 32-bit loader, which some
# kernels cannot execute; the checks above still ran.
if [ "$arch" = win32 ] && ! /usr/lib/wine/wine --version >/dev/null 2>&1; then
    echo "package test: no 32-bit Wine on this machine, walk-through of $(basename "$zip") skipped"
    exit 77
fi

# A display of its own: no other test's windows meet the walk-through.
Xvfb -displayfd 3 -screen 0 1440x900x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start"
export DISPLAY=":$(cat "$work/display")"

# A 64-bit prefix for either kind: Wine runs 32-bit programs in it.
export WINEPREFIX="$work/prefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml=" LC_ALL=zh_CN.UTF-8
unset TOVEL_BIN WINELOADER
(setsid wineserver -p </dev/null >/dev/null 2>&1 &)
"$boot" cmd /c exit </dev/null >/dev/null 2>&1 || fail "cannot create a $arch Wine prefix"

client="$WINEPREFIX/drive_c/Program Files/Tamvi"
mkdir -p "$client"
for f in $client_files; do cp "$bin/$f" "$client/" || fail "no $f in $bin"; done
cp -r "$work/unpacked/." "$client/"

export TOVEL_DEMO_USER_ID=10086 TOVEL_DEMO_LOGIN=zhangwei TOVEL_DEMO_NAME=张伟
"$loader" "$bin/TovelDemo.exe" --live --user-id $TOVEL_DEMO_USER_ID --login-name $TOVEL_DEMO_LOGIN \
    --display-name "$TOVEL_DEMO_NAME" --seed 7 --messages 2000 --sessions 20 --files 10 </dev/null ||
    fail "TovelDemo could not write the client's data"

"$loader" "$bin/TovelWalkthrough.exe" 'C:\Program Files\Tamvi\Tovel.exe' "$work/shots" </dev/null
rc=$?
[ $rc = 0 ] || fail "walk-through failed (exit $rc)"
[ -f "$client/Yvo_Data/$TOVEL_DEMO_USER_ID/msg.db" ] || fail "no backup beside the unpacked Tovel.exe"
echo "package test: $(basename "$zip") ran the walk-through in a fresh $arch prefix"
