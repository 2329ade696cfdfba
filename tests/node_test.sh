#!/usr/bin/env bash
# Runs node's test runner and writes down how many of its tests were skipped, so that scripts/test can count the
# skips inside a file: CTest sees one test per command and knows only whether it passed.
#
#   node_test.sh NAME NODE [--test options ...] FILES ...
#
# The count goes to $VLMT_SKIP_DIR/NAME. The output is node's TAP (as it writes when not on a terminal), shown
# unchanged; the exit status is node's own, so a skip never hides a failure.
set -uo pipefail
name=$1 node=$2
shift 2
dir=${VLMT_SKIP_DIR:?VLMT_SKIP_DIR names the folder of the skip counts}
mkdir -p "$dir"
rm -f "$dir/$name"
out=$(mktemp)
"$node" --test --test-reporter=tap "$@" | tee "$out"
status=${PIPESTATUS[0]}
# The run's own summary is the last "# skipped N" line (a nested test's TAP is indented).
skipped=$(grep -E '^# skipped [0-9]+$' "$out" | tail -n 1)
rm -f "$out"
echo "${skipped##* }" | grep -E '^[0-9]+$' > "$dir/$name" || echo 0 > "$dir/$name"
exit "$status"
