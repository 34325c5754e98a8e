#!/usr/bin/env bash
# check-imports.sh OBJDUMP FILE...: every DLL a Windows binary imports must be
# part of Windows itself, so that the tool runs on a PC where nothing was
# installed (no MinGW runtime: libstdc++, libgcc, libwinpthread). Prints the
# offending imports and exits 1 otherwise.
set -u
objdump=$1; shift
system='^(kernel32|user32|gdi32|advapi32|shell32|shlwapi|ole32|oleaut32|comctl32|comdlg32|imm32|version|msvcrt|bcrypt|ws2_32|winmm|uxtheme|msimg32|crypt32|rpcrt4|api-ms-win-[a-z0-9-]+)\.dll$'
status=0
for file in "$@"; do
    imports=$("$objdump" -p "$file" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr -d '\r')
    if [ -z "$imports" ]; then echo "$file: no import table read" >&2; status=1; continue; fi
    while read -r dll; do
        if ! printf '%s\n' "$dll" | tr 'A-Z' 'a-z' | grep -Eq "$system"; then
            echo "$file imports $dll, which Windows does not provide" >&2
            status=1
        fi
    done <<< "$imports"
done
exit $status
