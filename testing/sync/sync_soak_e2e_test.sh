#!/usr/bin/env bash
# A seeded soak of three devices on one account, on lighttpd WebDAV, (with
# --rclone) rclone's WebDAV, which ignores conditional writes, or (with
# --s3 NODE) the loopback S3 server over TLS: random user actions of every
# kind the sync carries and, between them, the events of --events (see
# sync_soak.py: runs killed, the server gone for a run or restarted in the
# middle of one, storage faults, a full server, the server's folder emptied
# or rolled back, a device killed as it joins, skewed or jumping clocks, a
# device offline for a long stretch),
# then every device runs until they hold the same rows and files and every
# run completes. With --fault-server the devices reach the server through
# that fault proxy, which the kills at a request and the storage faults
# need. The
# soak runs with each seed of its arguments; "random" stands for a seed
# drawn now and printed, so that a failure can be run again.
#   sync_soak_e2e_test.sh [--s3 NODE | --rclone] [--fault-server PROGRAM] [--events LIST]
#                         BQ_INVOKE ACTIONS SEED...
# Needs root for the mount namespace; skipped (77) otherwise.
set -euo pipefail
backend=lighttpd
FAULT_SERVER=""
events=kill,outage
while [[ "${1:-}" == --* ]]; do
  case "$1" in
    --rclone) backend=rclone && shift && continue ;;
    --s3) backend=s3 NODE="$2" ;;
    --fault-server) FAULT_SERVER="$2" ;;
    --events) events="$2" ;;
    *) echo "unknown option $1" >&2 && exit 2 ;;
  esac
  shift 2
done
BQ="$1"
ACTIONS="$2"
shift 2
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$HERE/sync_devices.sh"
[[ (",$events," != *,skew,* && ",$events," != *,jump,*) || -n "$FAKETIME_LIB" ]] ||
  fail "skewed or jumping clocks need libfaketime"
[[ "$backend" != s3 ]] || make_ca

for seed in "$@"; do
  [[ "$seed" != random ]] || seed="$(python3 -c 'import random; print(random.randrange(1 << 31))')"
  echo "soak seed $seed, $ACTIONS actions on $backend, events $events"
  rm -rf "$WORK"/[ABC]/data "$WORK"/[ABC]/cache "$WORK"/[ABC]/home "$WORK/server-lighttpd" \
    "$WORK/server-rclone" "$WORK/server-s3" "$WORK/server-snapshot"
  options=(--events "$events")
  if [[ "$backend" != s3 ]]; then
    start_server "$backend"
    if [[ "$backend" == lighttpd ]]; then
      server=(lighttpd -D -f "$WORK/server-lighttpd/lighttpd.conf")
    else
      server=(rclone serve webdav --config /dev/null --addr "127.0.0.1:$server_port"
        --user reader --pass bq-secret "$WORK/server-rclone/root")
    fi
    options+=(--server-dir "$WORK/server-$backend/root")
    url="$server_url"
    if [[ -n "$FAULT_SERVER" ]]; then
      stop_proxy
      start_proxy
      url="$proxy_url"
      options+=(--proxy "$proxy_url")
    fi
    connect="save_webdav_connection {\"input\":{\"server_url\":\"$url\",\"username\":\"reader\",\"password\":\"bq-secret\"}}"
  else
    server_port="$(free_port)"
    server=("$NODE" "$HERE/s3_server.mjs" --port "$server_port" $(s3_server_args "$WORK/server-s3"))
    options+=(--server-dir "$WORK/server-s3/objects/books")
    "${server[@]}" >/dev/null &
    server_pid=$!
    wait_port "$server_port"
    url="https://127.0.0.1:$server_port"
    if [[ -n "$FAULT_SERVER" ]]; then
      # The proxy speaks TLS with the server's certificate and passes the
      # Host header on, which the signature covers.
      stop_proxy
      start_proxy "$url" --tls-cert "$WORK/ca/server.pem" --tls-key "$WORK/ca/server.key" \
        --keep-host
      url="$proxy_url"
      options+=(--proxy "$url")
    fi
    connect="$(save_s3 "$url" bq-test-secret)"
  fi
  for name in A B C; do
    out="$(device "$name" "$connect")"
    [[ "$(reply_value "$out" 0 'r.get("configured")')" == True ]] || fail "$name connect: $out"
  done
  # The soak starts and stops the server itself from here.
  stop_server
  python3 "$HERE/sync_soak.py" "${options[@]}" "$WORK" "$BQ" "$server_port" "$seed" "$ACTIONS" \
    "${server[@]}" || fail "soak seed $seed on $backend (KEEP_WORK=1 keeps the devices)"
done
echo PASS
