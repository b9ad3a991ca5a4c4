#!/usr/bin/env bash
# `brindlequay --help` prints the usage and exits 0 at once, without a
# display and without a window, and names every option it reads.
set -euo pipefail
program=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
status=0
env -u DISPLAY -u WAYLAND_DISPLAY HOME="$dir" XDG_DATA_HOME="$dir/data" \
  timeout 20 "$program" --help >"$dir/out" 2>"$dir/err" || status=$?
[[ $status -eq 0 ]] || { echo "exit status $status"; cat "$dir/out" "$dir/err"; exit 1; }
head -1 "$dir/out" | grep -q '^Usage: brindlequay ' || { echo "no usage line:"; cat "$dir/out"; exit 1; }
for option in --data-dir --cache-dir --config-dir --quit-after-load --help; do
  grep -q -- "$option" "$dir/out" || { echo "usage lacks $option"; exit 1; }
done
[[ ! -e "$dir/data" ]] || { echo "the program set up a data directory"; exit 1; }
echo ok
