#!/usr/bin/env bash
# A seeded soak of three devices on one lighttpd WebDAV account: random
# user actions of every kind the sync carries, runs killed at random
# moments and the server gone for a few runs, then every device runs until
# they hold the same rows and files and every run completes. The soak runs
# with each seed of its arguments; "random" stands for a seed drawn now and
# printed, so that a failure can be run again.
#   sync_soak_e2e_test.sh BQ_INVOKE ACTIONS SEED...
# Needs root for the mount namespace; skipped (77) otherwise.
set -euo pipefail
BQ="$1"
ACTIONS="$2"
shift 2
if [[ "$(id -u)" != 0 ]] || ! command -v unshare >/dev/null; then
  echo "skipped: needs root and unshare"
  exit 77
fi
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$HERE/sync_devices.sh"

for seed in "$@"; do
  [[ "$seed" != random ]] || seed="$(python3 -c 'import random; print(random.randrange(1 << 31))')"
  echo "soak seed $seed, $ACTIONS actions"
  rm -rf "$WORK"/[ABC]/data "$WORK"/[ABC]/cache "$WORK"/[ABC]/home "$WORK/server-lighttpd"
  start_server lighttpd
  connect="save_webdav_connection {\"input\":{\"server_url\":\"$server_url\",\"username\":\"reader\",\"password\":\"bq-secret\"}}"
  for name in A B C; do
    out="$(device "$name" "$connect")"
    [[ "$(reply_value "$out" 0 'r.get("configured")')" == True ]] || fail "$name connect: $out"
  done
  # The soak starts and stops the server itself from here.
  stop_server
  python3 "$HERE/sync_soak.py" "$WORK" "$BQ" "$WORK/server-lighttpd/lighttpd.conf" "$server_url" \
    "$seed" "$ACTIONS" || fail "soak seed $seed (KEEP_WORK=1 keeps the devices)"
done
echo PASS
