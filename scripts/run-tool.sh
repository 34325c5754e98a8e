#!/usr/bin/env bash
# run-tool.sh BUILD_DIR: make demo client data for the demo user (once), then
# start Tovel.exe on it. With a display the tool opens there for you to use;
# without one the scripted walk-through runs under Xvfb and saves a screenshot
# of every window to a folder it prints.
set -u
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
bin="$build/bin"
run="$build/wine-run.sh"

export TOVEL_DEMO_USER_ID=${TOVEL_DEMO_USER_ID:-10086}
export TOVEL_DEMO_LOGIN=${TOVEL_DEMO_LOGIN:-zhangwei}
export TOVEL_DEMO_NAME=${TOVEL_DEMO_NAME:-张伟}

interactive=0
if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then interactive=1; fi
if [ $interactive = 1 ]; then
    saved_display=$DISPLAY
    bash "$here/wine-session.sh" start "$build"
    export DISPLAY=$saved_display
else
    bash "$here/wine-session.sh" start "$build"
    export DISPLAY=$(cat "$build/display")
fi
trap 'bash "$here/wine-session.sh" stop "$build"' EXIT

stamp="$build/wineprefix/.demo-$TOVEL_DEMO_USER_ID"
if [ -x "$bin/TovelDemo.exe" ] && [ ! -f "$stamp" ]; then
    echo "[run] generating demo client data for user $TOVEL_DEMO_USER_ID ($TOVEL_DEMO_LOGIN)"
    "$run" "$bin/TovelDemo.exe" --live --user-id "$TOVEL_DEMO_USER_ID" --login-name "$TOVEL_DEMO_LOGIN" \
        --display-name "$TOVEL_DEMO_NAME" --seed 7 --messages 20000 --sessions 120 --files 60 && touch "$stamp"
fi

if [ $interactive = 1 ]; then
    echo "[run] starting Tovel.exe on $DISPLAY"
    "$run" "$bin/Tovel.exe"
    echo "[run] Tovel.exe exited with $?"
else
    shots="$build/screenshots"
    rm -rf "$shots"; mkdir -p "$shots"
    echo "[run] no display: running the walk-through under Xvfb ($DISPLAY)"
    if [ -x "$bin/TovelWalkthrough.exe" ]; then
        "$run" "$bin/TovelWalkthrough.exe" "$bin/Tovel.exe" "$shots"
        # The walk-through saves BMP files; PNG where ImageMagick is there.
        if command -v convert >/dev/null 2>&1; then
            for bmp in "$shots"/*.bmp; do
                [ -f "$bmp" ] && convert "$bmp" "${bmp%.bmp}.png" && rm -f "$bmp"
            done
        fi
    else
        "$run" "$bin/Tovel.exe" & pid=$!
        sleep 4
        import -window root "$shots/01-start.png" 2>/dev/null
        kill $pid 2>/dev/null; wait $pid 2>/dev/null
    fi
    echo "[run] screenshots saved in $shots:"
    ls -1 "$shots"
fi
