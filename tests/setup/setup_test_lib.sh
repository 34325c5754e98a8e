# Sourced by the tests of scripts/setup.sh's helpers: loads the helpers,
# gives the test its own work folder (WORK_DIR, else a new one) and the
# pass/fail counters that its closing line reports.
# shellcheck source=../../scripts/setup.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/setup.sh"
set +e
work=${1:-$(mktemp -d)}
rm -rf "$work"; mkdir -p "$work"
passed=0 failed=0
ok() { passed=$((passed + 1)); }
bad() { failed=$((failed + 1)); printf 'FAILED: %s\n' "$*"; }
