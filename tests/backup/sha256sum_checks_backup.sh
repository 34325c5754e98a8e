#!/bin/bash
# A backup made by the tool (under Wine) checked by Debian's sha256sum from the
# tool's folder, as a user would: every listed file passes, a damaged one fails.
# Usage: sha256sum_checks_backup.sh WINE_RUN SAMPLE_EXE WORK_DIR
set -uo pipefail
wine_run=$1 sample=$2 work=$3
rm -rf "$work"
mkdir -p "$work"
fail() { echo "$1"; echo "0 passed, 1 failed"; exit 1; }
"$wine_run" "$sample" "Z:${work//\//\\}" || fail "the sample backup failed"
cd "$work/tool" || fail "no tool folder"
out=$(LC_ALL=C.UTF-8 sha256sum -c --strict Yvo_Data/backup-1001.sha256 2>&1) || fail "sha256sum rejected the copy: $out"
for name in "Yvo_Data/1001/msg.db" "Yvo_Data/1001/Contacts.db" "Yvo_Files/1001/FileRecv/报告 第一版.docx" \
            "Yvo_Files/1001/FileRecv/two  spaces.txt" "Yvo_Files/1001/Image/empty.png"; do
  grep -qxF "$name: OK" <<<"$out" || fail "not checked: $name"$'\n'"$out"
done
grep -q "backup-1001.sha256\|backup-1001.info" <<<"$out" && fail "the lists list themselves"
printf 'X' | dd of="Yvo_Files/1001/FileRecv/plain.txt" bs=1 seek=2 conv=notrunc status=none
out=$(LC_ALL=C.UTF-8 sha256sum -c --quiet Yvo_Data/backup-1001.sha256 2>&1) && fail "a damaged file passed"
grep -qxF "Yvo_Files/1001/FileRecv/plain.txt: FAILED" <<<"$out" || fail "damage not named: $out"
echo "sha256sum: 1 passed, 0 failed"
