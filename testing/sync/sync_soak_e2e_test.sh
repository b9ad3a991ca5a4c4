#!/usr/bin/env bash
# A seeded soak of three devices on one account, on lighttpd WebDAV, (with
# --rclone) rclone's WebDAV, which ignores conditional writes, (with
# --s3 NODE) the loopback S3 server over TLS, or (with --google MOCK or
# --onedrive MOCK) the loopback Google Drive or Microsoft Graph mock, which
# the devices reach through the fault proxy, signed in through the mock as a
# user signs in (BQ_INVOKE is then bq_invoke_drive_mocks, the tool pointed
# at the mock; the proxy is what the soak stops and starts as the server,
# the mock keeps the drive meanwhile): random user actions of every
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
#   sync_soak_e2e_test.sh [--s3 NODE | --rclone | --google MOCK | --onedrive MOCK]
#                         [--fault-server PROGRAM] [--events LIST]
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
    --google | --onedrive) backend="${1#--}" MOCK="$2" ;;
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
drive=""
[[ "$backend" != google && "$backend" != onedrive ]] || drive="$backend"
[[ -z "$drive" || -n "$FAULT_SERVER" ]] || fail "the drives are reached through --fault-server"
[[ "$backend" != s3 && -z "$drive" ]] || make_ca
mock_pid=""
stop_mock() {
  [[ -n "$mock_pid" ]] || return 0
  kill "$mock_pid" 2>/dev/null || true
  wait "$mock_pid" 2>/dev/null || true
  mock_pid=""
}
# With "disk" among the events, B's data folder is a small file system of
# its own, which the soak fills and empties again.
small_disk=""
[[ ",$events," != *,disk,* ]] || small_disk="$WORK/B/data"
unmount_small_disk() {
  [[ -n "$small_disk" ]] && mountpoint -q "$small_disk" || return 0
  if [[ -n "${KEEP_WORK:-}" ]]; then
    rm -rf "$small_disk.kept"
    cp -a "$small_disk" "$small_disk.kept" || echo "B's data folder kept only in part"
  fi
  umount "$small_disk" || umount -l "$small_disk"
}
trap 'unmount_small_disk; stop_mock; cleanup' EXIT

for seed in "$@"; do
  [[ "$seed" != random ]] || seed="$(python3 -c 'import random; print(random.randrange(1 << 31))')"
  echo "soak seed $seed, $ACTIONS actions on $backend, events $events"
  unmount_small_disk
  rm -rf "$WORK"/[ABC]/data "$WORK"/[ABC]/data.kept "$WORK"/[ABC]/cache "$WORK"/[ABC]/home \
    "$WORK/server-lighttpd" "$WORK/server-rclone" "$WORK/server-s3" "$WORK/server-snapshot" \
    "$WORK/server-$backend"
  options=(--events "$events")
  if [[ -n "$small_disk" ]]; then
    mkdir -p "$small_disk"
    mount -t tmpfs -o size=48m tmpfs "$small_disk" || fail "no small file system for B's data"
    options+=(--small-disk B)
  fi
  if [[ -n "$drive" ]]; then
    # A drive of its own for each seed, behind the proxy on a port of its
    # own, which the soak stops and starts as the server.
    stop_mock
    mkdir -p "$WORK/server-$drive"
    mock_args=(--cert "$WORK/ca/server.pem" --key "$WORK/ca/server.key")
    [[ "$drive" != google ]] ||
      mock_args+=(--client-id 123456789012-mockclient.apps.example.test
        --client-secret mock-client-secret)
    "$MOCK" "${mock_args[@]}" >"$WORK/server-$drive/out" 2>"$WORK/server-$drive/err" &
    mock_pid=$!
    wait_until 30 grep -q '^listening' "$WORK/server-$drive/out" ||
      fail "the $drive mock did not start: $(cat "$WORK/server-$drive/err")"
    mock_url="https://127.0.0.1:$(awk '/^listening/{print $2}' "$WORK/server-$drive/out")"
    server_port="$(free_port)"
    server=("$FAULT_SERVER" --port "$server_port" --upstream "$mock_url"
      --tls-cert "$WORK/ca/server.pem" --tls-key "$WORK/ca/server.key")
    url="https://127.0.0.1:$server_port"
    options+=(--proxy "$url" --drive "$drive" --drive-control "$mock_url")
    export BQ_DRIVE_MOCK_CA="$WORK/ca/ca.pem"
    if [[ "$drive" == google ]]; then
      export BQ_GOOGLE_MOCK_URL="$url"
      begin='begin_google_drive_auth {}'
      status='get_google_drive_connection_status {}'
    else
      export BQ_MICROSOFT_MOCK_URL="$url"
      begin='begin_onedrive_auth {}'
      status='get_onedrive_connection_status {}'
    fi
    "${server[@]}" >/dev/null &
    server_pid=$!
    wait_port "$server_port"
    for name in A B C; do
      # The session ends once the browser it opened has the sign-in's answer.
      device "$name" "$begin" >/dev/null
      out="$(device "$name" "$status")"
      [[ "$(reply_value "$out" 0 'r.get("connected")')" == True ]] || fail "$name sign-in: $out"
    done
  elif [[ "$backend" != s3 ]]; then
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
  # (On a drive each device signed in above.)
  for name in A B C; do
    [[ -z "$drive" ]] || continue
    out="$(device "$name" "$connect")"
    [[ "$(reply_value "$out" 0 'r.get("configured")')" == True ]] || fail "$name connect: $out"
  done
  # The soak starts and stops the server itself from here.
  stop_server
  python3 "$HERE/sync_soak.py" "${options[@]}" "$WORK" "$BQ" "$server_port" "$seed" "$ACTIONS" \
    "${server[@]}" || fail "soak seed $seed on $backend (KEEP_WORK=1 keeps the devices)"
done
echo PASS
