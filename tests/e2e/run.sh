#!/usr/bin/env bash
# Runs one end-to-end test file (its name without ".test.mjs"); called by CTest inside tests/xvfb.sh and
# dbus-run-session, one CTest test per file so that a failure names its file.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${VLMT_BUILD_DIR:-$here/../../build}
name=${1:?usage: run.sh NAME}
[[ -x $build/vellumetra ]] || { echo "e2e: $build/vellumetra is not built" >&2; exit 1; }
[[ -f $here/$name.test.mjs ]] || { echo "e2e: no file $here/$name.test.mjs" >&2; exit 1; }
export VLMT_SKIP_DIR=${VLMT_SKIP_DIR:-$build/test-skips}
exec bash "$here/../node_test.sh" "e2e.$name" "${VLMT_NODE:-node}" "$here/$name.test.mjs"
