#!/usr/bin/env bash
# run-tool.sh BUILD_DIR: make demo client data for the demo user (once), then
# start Tovel.exe on it. With a display the tool opens there for you to use;
# without one the scripted walk-through runs under Xvfb and saves a screenshot
# of every window to a folder it prints. Exits non-zero, saying why, when Wine,
# the demo data, the tool or the walk-through fails.
set -u
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
bin="$build/bin"
run="$build/wine-run.sh"
fail() { echo "[run] FAILED: $*" >&2; exit 1; }

export TOVEL_DEMO_USER_ID=${TOVEL_DEMO_USER_ID:-10086}
export TOVEL_DEMO_LOGIN=${TOVEL_DEMO_LOGIN:-zhangwei}
export TOVEL_DEMO_NAME=${TOVEL_DEMO_NAME:-张伟}

[ -x "$bin/Tovel.exe" ] || fail "no $bin/Tovel.exe (build it: make build)"
interactive=0
if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then interactive=1; fi
if [ $interactive = 1 ]; then
    saved_display=$DISPLAY
    bash "$here/wine-session.sh" start "$build" || fail "could not start the Wine session"
    export DISPLAY=$saved_display
else
    bash "$here/wine-session.sh" start "$build" || fail "could not start Xvfb and the Wine session"
    export DISPLAY=$(cat "$build/display")
fi
trap 'bash "$here/wine-session.sh" stop "$build"' EXIT
# Wine itself must start a program here (a 32-bit Wine on a kernel that runs
# no 32-bit programs does not).
if ! out=$("$run" cmd /c exit 2>&1 </dev/null); then
    fail "Wine cannot start a program on this machine: ${out:-no message} (try: wine --version)"
fi

stamp="$build/wineprefix/.demo-$TOVEL_DEMO_USER_ID"
if [ -x "$bin/TovelDemo.exe" ] && [ ! -f "$stamp" ]; then
    echo "[run] generating demo client data for user $TOVEL_DEMO_USER_ID ($TOVEL_DEMO_LOGIN)"
    "$run" "$bin/TovelDemo.exe" --live --user-id "$TOVEL_DEMO_USER_ID" --login-name "$TOVEL_DEMO_LOGIN" \
        --display-name "$TOVEL_DEMO_NAME" --seed 7 --messages 20000 --sessions 120 --files 60 ||
        fail "TovelDemo.exe could not write the demo client data (exit $?)"
    touch "$stamp"
fi

if [ $interactive = 1 ]; then
    echo "[run] starting Tovel.exe on $DISPLAY"
    "$run" "$bin/Tovel.exe"
    rc=$?
    echo "[run] Tovel.exe exited with $rc"
    exit $rc
fi

shots="$build/screenshots"
rm -rf "$shots"; mkdir -p "$shots"
echo "[run] no display: running the walk-through under Xvfb ($DISPLAY)"
[ -x "$bin/TovelWalkthrough.exe" ] || fail "no $bin/TovelWalkthrough.exe (build it: make build)"
"$run" "$bin/TovelWalkthrough.exe" "$bin/Tovel.exe" "$shots"
rc=$?
# The walk-through saves BMP files; PNG where ImageMagick is there.
if command -v convert >/dev/null 2>&1; then
    for bmp in "$shots"/*.bmp; do
        [ -f "$bmp" ] && convert "$bmp" "${bmp%.bmp}.png" && rm -f "$bmp"
    done
fi
[ $rc = 0 ] || fail "the walk-through failed (exit $rc); screenshots taken so far are in $shots"
[ -n "$(ls -A "$shots")" ] || fail "the walk-through saved no screenshot in $shots"
echo "[run] walk-through passed; screenshots saved in $shots:"
ls -1 "$shots"
