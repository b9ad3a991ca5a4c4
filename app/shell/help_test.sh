#!/usr/bin/env bash
# What the command line answers without starting the program: `--help`
# prints the usage and exits 0, `--version` prints the version and exits 0,
# an unknown option or one without its value prints its error and the usage
# and exits 2; none needs a display, opens a window or sets up a library.
set -euo pipefail
program=$1
version=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
# run EXPECTED_STATUS ARGS...: the program's stdout in $dir/out, stderr in $dir/err.
run() {
  local expected=$1 status=0
  shift
  env -u DISPLAY -u WAYLAND_DISPLAY HOME="$dir" XDG_DATA_HOME="$dir/data" XDG_CONFIG_HOME="$dir/config" \
    timeout 20 "$program" "$@" >"$dir/out" 2>"$dir/err" || status=$?
  [[ $status -eq $expected ]] || { echo "$*: exit status $status, not $expected"; cat "$dir/out" "$dir/err"; exit 1; }
  [[ ! -e "$dir/data" ]] || { echo "$*: the program set up a data directory"; exit 1; }
}

run 0 --help
head -1 "$dir/out" | grep -q '^Usage: brindlequay ' || { echo "no usage line:"; cat "$dir/out"; exit 1; }
for option in --data-dir --cache-dir --config-dir --quit-after-load --version --help; do
  grep -q -- "$option" "$dir/out" || { echo "usage lacks $option"; exit 1; }
done

run 0 --version
[[ "$(cat "$dir/out")" == "brindlequay $version" ]] || { echo "version printed: $(cat "$dir/out")"; exit 1; }

for args in "--frobnicate" "book.epub --no-such-option" "book.epub --data-dir"; do
  # shellcheck disable=SC2086
  run 2 $args
  [[ ! -s "$dir/out" ]] || { echo "$args: printed on stdout: $(cat "$dir/out")"; exit 1; }
  head -1 "$dir/err" | grep -q "^brindlequay: .*'--" || { echo "$args: no error line:"; cat "$dir/err"; exit 1; }
  grep -q '^Usage: brindlequay ' "$dir/err" || { echo "$args: no usage after the error"; cat "$dir/err"; exit 1; }
done
echo ok
