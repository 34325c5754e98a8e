#!/bin/bash
# A transcript written by the tool (under Wine) read back by Debian's unrtf.
# The header line's carriage returns (\'0d) are shown as "|". unrtf has no code
# page 936 table, so the sample keeps to ASCII; the RichEdit test covers the rest.
# Usage: unrtf_reads_transcript.sh WINE_RUN SAMPLE_EXE WORK_DIR
set -euo pipefail
wine_run=$1 sample=$2 work=$3
mkdir -p "$work"
out="$work/sample.rtf"
rm -f "$out"
"$wine_run" "$sample" "Z:${out//\//\\}"
when=$(date -d @1425200700 '+%Y-%m-%d %H:%M')
expected=$(printf '%s\n' \
  "/*|Session|Members|Time*/||" \
  "Li Lei(lilei)    $when" "  plain words" \
  "Li Lei(lilei)    $when" "  braces {a} and back\\slash" "  <photo.png>" \
  "  notice text")
actual=$(unrtf --text "$out" | grep -v '^###' | sed -e '/^-----------------$/d' | tr '\r' '|' | sed -e '/./,$!d')
if [ "$actual" != "$expected" ]; then
  diff <(echo "$expected") <(echo "$actual") || true
  echo "0 passed, 1 failed"
  exit 1
fi
echo "unrtf: 1 passed, 0 failed"
