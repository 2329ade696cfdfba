#!/usr/bin/env bash
# Runs every end-to-end test file; called by CTest inside xvfb-run and dbus-run-session.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${VLMT_BUILD_DIR:-$here/../../build}
[[ -x $build/vellumetra ]] || { echo "e2e: $build/vellumetra is not built" >&2; exit 1; }
rm -rf "$build/e2e-tmp" "$build/e2e-artifacts" "$build/e2e-retries.txt"
shopt -s nullglob
files=("$here"/*.test.mjs)
exec node --test --test-concurrency=4 "${files[@]}"
