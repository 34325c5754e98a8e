#!/usr/bin/env bash
# wine-session.sh start|stop BUILD_DIR
# Keeps one persistent wineserver (and one Xvfb display) for a build tree, so
# each test process starts in a fraction of a second instead of ~3 s.
# Wine's background services inherit the first program's output handles; the
# prefix is therefore booted here with output to /dev/null, never by a test.
set -u
cmd=$1; build=$(cd "$2" && pwd)
export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml=" LC_ALL=zh_CN.UTF-8
# A 64-bit prefix for either tree (Wine runs 32-bit programs in it), booted
# through the 64-bit loader: plain `wine` prefers the 32-bit one.
boot=/usr/lib/wine/wine64
[ -x "$boot" ] || boot=wine

start() {
    if [ -f "$build/xvfb.pid" ] && kill -0 "$(cat "$build/xvfb.pid")" 2>/dev/null; then :; else
        # Xvfb picks a free display itself and names it once it listens, so
        # two runs starting at once never share one.
        rm -f "$build/display" "$build/display.new"
        Xvfb -displayfd 3 -screen 0 1440x900x24 -nolisten tcp 3>"$build/display.new" >/dev/null 2>&1 &
        echo $! > "$build/xvfb.pid"
        for _ in $(seq 100); do [ -s "$build/display.new" ] && break; sleep 0.1; done
        [ -s "$build/display.new" ] || { echo "wine-session: Xvfb did not start" >&2; stop; return 1; }
        echo ":$(tr -d '[:space:]' < "$build/display.new")" > "$build/display"
        rm -f "$build/display.new"
    fi
    export DISPLAY=$(cat "$build/display")
    mkdir -p "$WINEPREFIX"
    (setsid wineserver -p </dev/null >/dev/null 2>&1 &)
    "$boot" cmd /c exit </dev/null >/dev/null 2>&1
    # A 32-bit tree: the prefix's 32-bit half is set up on the first 32-bit
    # start, here rather than in a test.
    local loader; loader=$(cat "$build/wineloader" 2>/dev/null)
    if [ -n "$loader" ] && [ "$loader" != "$boot" ] && [ -x "$loader" ]; then
        "$loader" cmd /c exit </dev/null >/dev/null 2>&1
    fi
    return 0
}

stop() {
    wineserver -k >/dev/null 2>&1 || true
    if [ -f "$build/xvfb.pid" ]; then kill "$(cat "$build/xvfb.pid")" 2>/dev/null || true; rm -f "$build/xvfb.pid"; fi
}

case "$cmd" in start) start ;; stop) stop ;; *) echo "usage: $0 start|stop BUILD_DIR" >&2; exit 2 ;; esac
