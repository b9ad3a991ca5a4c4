#!/usr/bin/env bash
# Drives the Settings panel in the real program's window: theme and
# language switched, a refused heading pattern, Escape and Ctrl+,.
# Screenshots land in $BQ_E2E_SHOTS (default: a folder in
# the test's temporary directory, kept when the test fails).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/driver_opening.sh"

log="$dir/log"
status=0
timeout 90 "$driver" --settings --data-dir "$dir/app" --cache-dir "$dir/cache" --config-dir "$dir/config" \
  --shots "$shots" >"$log" 2>&1 || status=$?
if [[ $status -ne 0 ]]; then
  keep=1
  cat "$log"
  echo "screenshots and log kept in $dir"
  exit 1
fi
grep -E '^\[(e2e|page)\]' "$log"
for shot in 00-settings 01-settings-zh-dark 02-heading-pattern-error; do
  [[ -s "$shots/$shot.png" ]] || { keep=1; echo "missing screenshot $shot"; exit 1; }
done
echo ok
