#!/usr/bin/env bash
# check-exports.sh OBJDUMP BIN_FOLDER LIBRARY...: the entry points found by
# name are exported under their plain names -- the factory of each client
# library named (file name without .dll), and the
# host functions of Tovel.exe that those libraries look up. A 32-bit build
# decorates __stdcall names ("_YvoCreateInterface@8"), which GetProcAddress
# with the plain name no longer finds; the functions stay __cdecl.
set -u
objdump=$1; bin=$2; shift 2
[ $# -gt 0 ] || { echo "usage: $0 OBJDUMP BIN_FOLDER LIBRARY..." >&2; exit 2; }
status=0
# The name table's rows start with "[ index]" and end with the name; binutils
# 2.44 puts ordinal and hint between ("[   0] +base[   1]  0000 Name").
exports() {
    "$objdump" -p "$1" | tr -d '\r' | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' |
        awk 'NR > 1 && $1 ~ /^\[/ { print $NF }'
}
expect() {
    local file=$1; shift
    [ -f "$file" ] || { echo "missing $file" >&2; status=1; return; }
    local have; have=$(exports "$file")
    for name in "$@"; do
        printf '%s\n' "$have" | grep -qx "$name" || { echo "$(basename "$file") does not export $name" >&2; status=1; }
    done
}
for dll in "$@"; do
    expect "$bin/$dll.dll" YvoCreateInterface
done
expect "$bin/Tovel.exe" YvoQueryInterface YvoUIGetLogger YvoSendEvent YvoRegisterEvent YvoUnregisterEvent \
    YvoUIGetAttributeStr YvoUISetAttributeStr YvoUIGetAttributeInt YvoUISetAttributeInt YvoCenterWindow
exit $status
