#!/bin/bash
# Web page archives written by the tool (under Wine) read by a real browser
# engine (chromium or webkit, through Selenium): the demo data's pages (order,
# anchors, page links and list, date jump, search, filter box, pictures and
# attachments that resolve, own messages, dark theme) and a table of hostile
# messages (shown as text, no script run, no outside load), each page under
# its unweakened policy. Exits 77 (skipped) when the engine or its driver is
# not installed.
# Usage: html_archive_in_browser.sh ENGINE WINE_RUN SAMPLE_EXE WORK_DIR
set -euo pipefail
engine=$1 wine_run=$2 sample=$3 work=$4
here=$(cd "$(dirname "$0")" && pwd)
# Debian's python3 carries python3-selenium; a python3 first on PATH may not.
python=
for candidate in /usr/bin/python3 python3; do
    if command -v "$candidate" > /dev/null && "$candidate" -c 'import selenium' 2> /dev/null; then
        python=$candidate
        break
    fi
done
if [ -z "$python" ]; then
    echo "SKIPPED: $engine: python3-selenium is not installed"
    exit 77
fi
why=$("$python" -c 'import sys; sys.path.insert(0, sys.argv[1]); import html_browser; print(html_browser.missing(sys.argv[2]) or "")' "$here" "$engine")
if [ -n "$why" ]; then
    echo "SKIPPED: $engine: $why"
    exit 77
fi
rm -rf "$work"
mkdir -p "$work"
"$wine_run" "$sample" "Z:${work//\//\\}" > "$work/sample.log" 2>&1 || { cat "$work/sample.log"; echo "0 passed, 1 failed"; exit 1; }
exec "$python" "$here/html_archive_check.py" "$engine" "$work"
