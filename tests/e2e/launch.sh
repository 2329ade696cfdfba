#!/usr/bin/env bash
# The "browser" that WebKitWebDriver starts: runs the program and records its exit status for the test.
# VLMT_E2E_BINARY and VLMT_E2E_STATUS belong to the test harness and are removed before the program starts.
binary=$VLMT_E2E_BINARY
status_file=$VLMT_E2E_STATUS
env -u VLMT_E2E_BINARY -u VLMT_E2E_STATUS "$binary" "$@" &
child=$!
echo "$child" > "$status_file.pid"
trap 'kill -TERM "$child" 2>/dev/null' TERM INT
wait "$child"
status=$?
# A trapped signal interrupts the first wait; wait again for the real status.
if kill -0 "$child" 2>/dev/null; then wait "$child"; status=$?; fi
echo "$status" > "$status_file"
exit "$status"
