#!/usr/bin/env bash
# Comment
set -euo pipefail
readonly name="world ${USER:-nobody}"
count=$(( 1 + 2 * 3 ))
files=( *.md "$HOME"/docs/* )
greet() {
  local who=$1
  echo "Hello, $who! Today is $(date +%A)" >&2
}
if [[ -f "$1" && ! -d ~/tmp ]]; then
  greet "$name"
elif [ "$count" -gt 5 ]; then
  cat <<EOF
heredoc with $name
EOF
else
  cat <<-'RAW'
	literal $name
	RAW
fi
for f in "${files[@]}"; do printf '%s\n' "$f" | grep -q foo || true; done
case "$2" in
  start|stop) echo ok ;;
  *) exit 1 ;;
esac
