#!/bin/bash
# Web page archives written by the tool (under Wine) read by headless Chromium:
# the demo data's pages (order, page links, filter box, pictures and
# attachments that resolve) and a table of hostile messages (shown as text,
# no script run, no outside load).
# Usage: html_archive_in_chromium.sh WINE_RUN SAMPLE_EXE WORK_DIR
set -euo pipefail
wine_run=$1 sample=$2 work=$3
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work"
"$wine_run" "$sample" "Z:${work//\//\\}" > "$work/sample.log" 2>&1 || { cat "$work/sample.log"; echo "0 passed, 1 failed"; exit 1; }
exec python3 "$here/html_archive_check.py" "$work"
