#!/bin/bash
# Steps of scripts/setup.sh that decide what a fresh machine gets: the 32-bit
# probe (32-bit Wine only where the kernel runs 32-bit programs).
# Usage: setup_steps_test.sh [WORK_DIR]
set -u
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../../scripts/setup.sh
. "$here/../../scripts/setup.sh"
set +e
work=${1:-$(mktemp -d)}
rm -rf "$work"; mkdir -p "$work"
passed=0 failed=0
ok() { passed=$((passed + 1)); }
bad() { failed=$((failed + 1)); printf 'FAILED: %s\n' "$*"; }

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

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
