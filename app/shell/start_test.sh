#!/usr/bin/env bash
# Starts the program on a fresh data directory and checks that the main
# window's page, served from the embedded assets, finishes loading.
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
log="$dir/log"
if ! "$program" --data-dir "$dir/app" --cache-dir "$dir/cache" --config-dir "$dir/config" \
    --quit-after-load >"$log" 2>&1; then
  cat "$log"; exit 1
fi
grep -q "main window page loaded" "$log" || { cat "$log"; exit 1; }
[[ -f "$dir/app/data.db" ]]
echo ok
