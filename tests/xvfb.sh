#!/usr/bin/env bash
# Runs a command on an X server of its own: tests/xvfb.sh WIDTHxHEIGHTxDEPTH COMMAND [ARG ...]
#
# `xvfb-run -a` picks its display number by looking for a free one and then starting the server on it, so two
# test runs started at the same moment can pick the same number: one server fails, and its tests run against
# the other's display until that one ends. With `-displayfd` the server takes the number itself, atomically,
# and says which one it took.
set -uo pipefail
screen=${1:?usage: xvfb.sh WIDTHxHEIGHTxDEPTH COMMAND [ARG ...]}
shift
(($#)) || { echo "usage: xvfb.sh WIDTHxHEIGHTxDEPTH COMMAND [ARG ...]" >&2; exit 2; }

dir=$(mktemp -d)
mkfifo "$dir/display"
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$dir/display" 2>"$dir/log" &
server=$!
trap 'kill -TERM "$server" 2>/dev/null; wait "$server" 2>/dev/null; rm -rf "$dir"' EXIT
# The server writes its number once it accepts clients; if it ends first, the pipe closes with nothing in it.
read -r number <"$dir/display"
if [[ ! $number =~ ^[0-9]+$ ]]; then
  echo "xvfb.sh: Xvfb did not start: $(cat "$dir/log")" >&2
  exit 1
fi
export DISPLAY=:$number
unset WAYLAND_DISPLAY XAUTHORITY
"$@"
