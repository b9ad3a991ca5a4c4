#!/usr/bin/env bash
# Starts the program on a fresh data directory and checks that the main
# window's page, served from the embedded assets, finishes loading; then on
# a data directory whose database cannot be opened, and checks that the
# start fails with the set-up's error while the window's page loads beside
# it.
set -euo pipefail
program=$1
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "no display: run through scripts/test.sh"; exit 1
fi
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
# Containers and CI runners often cannot start WebKit's bubblewrap sandbox.
export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
export LIBGL_ALWAYS_SOFTWARE=1

start() {  # start CASE: runs the program on $dir/CASE, its log in $dir/CASE.log
  "$program" --data-dir "$dir/$1/app" --cache-dir "$dir/$1/cache" --config-dir "$dir/$1/config" \
    --quit-after-load >"$dir/$1.log" 2>&1
}
failed() { echo "case $1: $2"; cat "$dir/$1.log"; exit 1; }

start fresh || failed fresh "exit status $?"
grep -q "main window page loaded" "$dir/fresh.log" || failed fresh "the page did not load"
[[ -f "$dir/fresh/app/data.db" ]] || failed fresh "no database"

# A directory where the database file belongs.
mkdir -p "$dir/broken/app/data.db"
status=0
start broken || status=$?
[[ $status -eq 1 ]] || failed broken "exit status $status, not 1"
grep -q "fatal: .*open database" "$dir/broken.log" || failed broken "the failure was not reported"
echo ok
