#!/bin/bash
# scripts/check-exports.sh reads the export name table as binutils 2.40
# (Debian 12) and 2.44 (Debian 13) print it: names found, a missing one named.
# Usage: check_exports_test.sh [WORK_DIR]
set -u
here=$(cd "$(dirname "$0")" && pwd)
work=${1:-$(mktemp -d)}
rm -rf "$work"; mkdir -p "$work/bin"
passed=0 failed=0
ok() { passed=$((passed + 1)); }
bad() { failed=$((failed + 1)); printf 'FAILED: %s\n' "$*"; }

# A stand-in objdump prints the saved table of the release asked for; the
# table exports YvoCreateInterface and Other.
printf '#!/bin/sh\ncat "%s/data/exports-binutils-$BINUTILS.txt"\n' "$here" > "$work/objdump"; chmod +x "$work/objdump"
dlls="YvoLogger YvoPluginMgr YvoEngine YvoZip SQLite3"
for dll in $dlls; do : > "$work/bin/$dll.dll"; done
: > "$work/bin/Tovel.exe"
for release in 2.40 2.44; do
    out=$(BINUTILS=$release bash "$here/../../scripts/check-exports.sh" "$work/objdump" "$work/bin" $dlls 2>&1)
    grep -q 'does not export YvoCreateInterface' <<<"$out" && bad "binutils $release: YvoCreateInterface not found: $out" || ok
    grep -q 'Tovel.exe does not export YvoQueryInterface' <<<"$out" && ok || bad "binutils $release: a missing name passed: $out"
done

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
