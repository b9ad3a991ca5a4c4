#!/usr/bin/env bash
# A seeded soak of three devices on one account, on lighttpd WebDAV or (with
# --s3 NODE) the loopback S3 server over TLS: random user actions of every
# kind the sync carries, runs killed at random moments and the server gone
# for a few runs, then every device runs until they hold the same rows and
# files and every run completes. The soak runs with each seed of its
# arguments; "random" stands for a seed drawn now and printed, so that a
# failure can be run again.
#   sync_soak_e2e_test.sh [--s3 NODE] BQ_INVOKE ACTIONS SEED...
# Needs root for the mount namespace; skipped (77) otherwise.
set -euo pipefail
backend=lighttpd
if [[ "${1:-}" == --s3 ]]; then
  backend=s3
  NODE="$2"
  shift 2
fi
BQ="$1"
ACTIONS="$2"
shift 2
if [[ "$(id -u)" != 0 ]] || ! command -v unshare >/dev/null; then
  echo "skipped: needs root and unshare"
  exit 77
fi
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$HERE/sync_devices.sh"
[[ "$backend" == lighttpd ]] || make_ca

for seed in "$@"; do
  [[ "$seed" != random ]] || seed="$(python3 -c 'import random; print(random.randrange(1 << 31))')"
  echo "soak seed $seed, $ACTIONS actions on $backend"
  rm -rf "$WORK"/[ABC]/data "$WORK"/[ABC]/cache "$WORK"/[ABC]/home "$WORK/server-lighttpd" \
    "$WORK/server-s3"
  if [[ "$backend" == lighttpd ]]; then
    start_server lighttpd
    server=(lighttpd -D -f "$WORK/server-lighttpd/lighttpd.conf")
    connect="save_webdav_connection {\"input\":{\"server_url\":\"$server_url\",\"username\":\"reader\",\"password\":\"bq-secret\"}}"
  else
    server_port="$(free_port)"
    server=("$NODE" "$HERE/s3_server.mjs" --port "$server_port" $(s3_server_args "$WORK/server-s3"))
    "${server[@]}" >/dev/null &
    server_pid=$!
    wait_port "$server_port"
    connect="$(save_s3 "https://127.0.0.1:$server_port" bq-test-secret)"
  fi
  for name in A B C; do
    out="$(device "$name" "$connect")"
    [[ "$(reply_value "$out" 0 'r.get("configured")')" == True ]] || fail "$name connect: $out"
  done
  # The soak starts and stops the server itself from here.
  stop_server
  python3 "$HERE/sync_soak.py" "$WORK" "$BQ" "$server_port" "$seed" "$ACTIONS" "${server[@]}" ||
    fail "soak seed $seed on $backend (KEEP_WORK=1 keeps the devices)"
done
echo PASS
