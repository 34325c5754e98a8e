#!/usr/bin/env bash
# run-tests.sh BUILD_DIR [ctest arguments]: every test under Wine, GUI tests on
# a private Xvfb display, one persistent wineserver for the whole run.
set -u
build=$1; shift
here=$(cd "$(dirname "$0")" && pwd)
bash "$here/wine-session.sh" start "$build"
trap 'bash "$here/wine-session.sh" stop "$build"' EXIT
export DISPLAY=$(cat "$build/display")
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" --timeout 600 "$@"
