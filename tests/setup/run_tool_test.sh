#!/bin/bash
# scripts/run-tool.sh (make run without a display) tells the truth: it fails,
# saying why, when Wine cannot start programs or the walk-through fails or
# leaves no screenshot. Wine, Xvfb and the programs are stand-ins here.
# Usage: run_tool_test.sh [WORK_DIR]
set -u
here=$(cd "$(dirname "$0")" && pwd)
work=${1:-$(mktemp -d)}
rm -rf "$work"; mkdir -p "$work/fake" "$work/build/bin"
passed=0 failed=0
ok() { passed=$((passed + 1)); }
bad() { failed=$((failed + 1)); printf 'FAILED: %s\n' "$*"; }

fake="$work/fake"
printf '#!/bin/sh\necho 99 >&3; exec sleep 30\n' > "$fake/Xvfb"
printf '#!/bin/sh\nexit 0\n' > "$fake/wineserver"
printf '#!/bin/sh\nexit 0\n' > "$fake/wine"
printf '#!/bin/sh\nexit 1\n' > "$fake/xdpyinfo"
chmod +x "$fake"/*
build="$work/build"
# The build's Wine runner: "cmd" is Wine's own start-up, a .exe is a script.
cat > "$build/wine-run.sh" <<'RUN'
#!/bin/bash
if [ "$1" = cmd ]; then [ -z "${WINE_BROKEN:-}" ] && exit 0; echo "$WINE_BROKEN" >&2; exit 126; fi
exe=$1; shift; exec bash "$exe" "$@"
RUN
chmod +x "$build/wine-run.sh"
touch "$build/bin/Tovel.exe"; chmod +x "$build/bin/Tovel.exe"

# case|walk-through script|Wine's failure|want exit (0 or 1)|wanted text
while IFS='|' read -r name script broken want text; do
    printf '%s\n' "$script" > "$build/bin/TovelWalkthrough.exe"; chmod +x "$build/bin/TovelWalkthrough.exe"
    out=$(env -u DISPLAY PATH="$fake:$PATH" WINE_BROKEN="$broken" bash "$here/../../scripts/run-tool.sh" "$build" 2>&1)
    rc=$?
    if [ "$want" = 0 ] && [ $rc != 0 ]; then bad "$name: exit $rc: $out"
    elif [ "$want" != 0 ] && [ $rc = 0 ]; then bad "$name: reported success: $out"
    elif ! grep -qF -- "$text" <<<"$out"; then bad "$name: no '$text' in: $out"
    else ok; fi
done <<'EOF'
walk-through passes|touch "$2/01-main.png"||0|01-main.png
walk-through fails|touch "$2/01-main.png"; exit 3||1|the walk-through failed (exit 3)
no screenshot|exit 0||1|saved no screenshot
Wine cannot start programs|exit 0|/usr/lib/wine/wine: Exec format error|1|Exec format error
EOF
[ -f "$build/xvfb.pid" ] && bad "the display was left running"; :

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
