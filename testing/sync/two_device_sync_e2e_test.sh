#!/usr/bin/env bash
# Two devices synchronised through one WebDAV server (lighttpd, then
# rclone), driven with bq-invoke. Both run on this machine, so each runs in
# a mount namespace of its own with its own machine id bound over
# /etc/machine-id (its device uuid comes from it), its own HOME and
# XDG_RUNTIME_DIR, and a private gnome-keyring in its own session bus.
# Needs root for the mount namespace; skipped (77) otherwise.
set -euo pipefail
BQ="$1"
if [[ "$(id -u)" != 0 ]] || ! command -v unshare >/dev/null; then
  echo "skipped: needs root and unshare"
  exit 77
fi
WORK="$(mktemp -d)"
server_pid=""
cleanup() {
  [[ -n "$server_pid" ]] && kill "$server_pid" 2>/dev/null
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}

# One step on a device: the commands of its arguments ("NAME JSON" lines) in
# one bq-invoke session; prints the replies, one per line.
cat >"$WORK/step.sh" <<'STEP'
set -euo pipefail
dir="$1"
bq="$2"
shift 2
source "$SYNC_TEST_SECRETS/private_keyring.sh"
start_private_keyring "$dir" >/dev/null
printf '%s\n' "$@" | "$bq" --data-dir "$dir/data" --cache-dir "$dir/cache" --batch - \
  2>>"$dir/invoke.log" | grep -v '^{"event"' || true
kill "$keyring_pid" 2>/dev/null || true
STEP
device() {
  local name="$1"
  shift
  unshare -m -- bash -c 'mount --bind "$1/machine-id" /etc/machine-id && shift &&
    exec dbus-run-session -- bash "$@" 2>/dev/null' _ "$WORK/$name" "$WORK/step.sh" \
    "$WORK/$name" "$BQ" "$@"
}
export SYNC_TEST_SECRETS
SYNC_TEST_SECRETS="$(cd "$(dirname "${BASH_SOURCE[0]}")/../secrets" && pwd)"
for name in A B C; do
  mkdir -p "$WORK/$name"
  python3 -c 'import uuid; print(uuid.uuid4().hex)' >"$WORK/$name/machine-id"
done

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}
wait_port() {
  for _ in $(seq 100); do
    (echo >"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.1
  done
  fail "server on port $1 did not start"
}
start_server() {
  local kind="$1" dir="$WORK/server-$1" port
  port="$(free_port)"
  mkdir -p "$dir/root" "$dir/uploads"
  if [[ "$kind" == lighttpd ]]; then
    printf 'reader:bq-secret\n' >"$dir/users"
    cat >"$dir/lighttpd.conf" <<CONF
server.document-root = "$dir/root"
server.bind = "127.0.0.1"
server.port = $port
server.upload-dirs = ("$dir/uploads")
server.errorlog = "$dir/error.log"
server.modules = ("mod_webdav", "mod_auth", "mod_authn_file", "mod_accesslog")
mimetype.assign = ("" => "application/octet-stream")
webdav.activate = "enable"
webdav.is-readonly = "disable"
auth.backend = "plain"
auth.backend.plain.userfile = "$dir/users"
auth.require = ("" => ("method" => "basic", "realm" => "bq", "require" => "valid-user"))
accesslog.filename = "$dir/access.log"
CONF
    lighttpd -D -f "$dir/lighttpd.conf" &
  else
    rclone serve webdav --config /dev/null --addr "127.0.0.1:$port" --user reader \
      --pass bq-secret "$dir/root" >"$dir/rclone.log" 2>&1 &
  fi
  server_pid=$!
  wait_port "$port"
  server_url="http://127.0.0.1:$port"
}
stop_server() {
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  server_pid=""
}

# The value of a Python expression over `r` (the reply, parsed) for the
# reply on line $2 of $1.
reply_value() {
  python3 -c 'import json,sys; r=json.loads(sys.argv[1].splitlines()[int(sys.argv[2])]); print(eval(sys.argv[3]))' \
    "$1" "$2" "$3"
}
sql() {
  sqlite3 "$WORK/$1/data/data.db" "$2"
}
run_until_idle() {
  # Each run pushes and pulls a bounded amount; a few runs settle everything.
  local name="$1" out
  for _ in 1 2 3; do
    out="$(device "$name" 'record_cloud_sync_intent {"input":{"reason":"manual"}}' \
      'run_due_cloud_sync_core {"input":{}}')"
    echo "$name run: $(reply_value "$out" 1 'r.get("completion") if isinstance(r, dict) else r')"
  done
}

scenario() {
  local kind="$1"
  rm -rf "$WORK"/[ABC]/data "$WORK"/[ABC]/home
  start_server "$kind"
  local connect
  connect="save_webdav_connection {\"input\":{\"server_url\":\"$server_url\",\"username\":\"reader\",\"password\":\"bq-secret\"}}"
  for name in A B; do
    out="$(device "$name" "$connect" 'list_cloud_sync_devices null')"
    [[ "$(reply_value "$out" 0 'r.get("configured")')" == True ]] || fail "$kind $name connect: $out"
    eval "uuid_$name=$(reply_value "$out" 1 'r["current_device_uuid"]')"
  done
  [[ "$uuid_A" != "$uuid_B" ]] || fail "both devices have one uuid"

  # Made on A: a note, the account name, this device's name and kind.
  out="$(device A \
    'save_note_document {"input":{"title":"From A","content":"<div>written on A</div>","note_type":"note_v2_rich_blocks","replace_blocks":true,"blocks":[]}}' \
    'update_user_account {"input":{"username":"Ada"}}' \
    "rename_cloud_sync_device {\"deviceUuid\":\"$uuid_A\",\"deviceName\":\"Desk A\"}" \
    "set_cloud_sync_device_kind {\"deviceUuid\":\"$uuid_A\",\"deviceKind\":\"laptop\"}")"
  note="$(reply_value "$out" 0 'r["note"]["uuid"]')"
  run_until_idle A
  run_until_idle B
  [[ "$(sql B "SELECT count(*) FROM notes WHERE uuid = '$note' AND deleted_at IS NULL")" == 1 ]] ||
    fail "$kind: A's note did not reach B"
  [[ "$(sql B "SELECT username FROM user_accounts")" == Ada ]] || fail "$kind: account name"
  [[ "$(sql B "SELECT device_name FROM cloud_devices WHERE device_uuid = '$uuid_A'")" == "Desk A" ]] ||
    fail "$kind: A's device name on B"
  [[ "$(sql B "SELECT value FROM settings WHERE key = 'cloud.device_kind.$uuid_A'")" == *laptop* ]] ||
    fail "$kind: A's device kind on B"

  # The same note edited on A and then on B ends with B's text on both.
  device A "save_note_document {\"input\":{\"note_uuid\":\"$note\",\"title\":\"From A\",\"content\":\"<div>edited on A</div>\",\"note_type\":\"note_v2_rich_blocks\",\"replace_blocks\":true,\"blocks\":[]}}" >/dev/null
  sleep 1
  device B "save_note_document {\"input\":{\"note_uuid\":\"$note\",\"title\":\"From A\",\"content\":\"<div>edited on B</div>\",\"note_type\":\"note_v2_rich_blocks\",\"replace_blocks\":true,\"blocks\":[]}}" >/dev/null
  run_until_idle A
  run_until_idle B
  run_until_idle A
  for name in A B; do
    [[ "$(sql "$name" "SELECT content FROM notes WHERE uuid = '$note'")" == *"edited on B"* ]] ||
      fail "$kind: $name does not hold B's text"
  done

  # Deleted on A, gone on B.
  device A "delete_note {\"noteUuid\":\"$note\"}" >/dev/null
  run_until_idle A
  run_until_idle B
  [[ "$(sql B "SELECT count(*) FROM notes WHERE uuid = '$note' AND deleted_at IS NULL")" == 0 ]] ||
    fail "$kind: the note deleted on A is still on B"
  [[ "$(sql A "SELECT count(*) FROM notes")" == "$(sql B "SELECT count(*) FROM notes")" ]] ||
    fail "$kind: A and B hold different notes"
  if [[ "$kind" == lighttpd ]]; then
    faults "$WORK/server-$kind"
  else
    stop_server
  fi
  echo "$kind: ok"
}

# What the user sees when the server changes under the device.
faults() {
  local dir="$1" out requests
  # The password changed on the server: refused as an authentication
  # failure, after which the device sends nothing for a while.
  printf 'reader:changed-elsewhere\n' >"$dir/users"
  out="$(device A 'record_cloud_sync_intent {"input":{"reason":"manual"}}' \
    'run_due_cloud_sync_core {"input":{}}')"
  [[ "$(reply_value "$out" 1 'r["user_error_code"]')" == authentication_failed ]] ||
    fail "changed password: $out"
  [[ "$(reply_value "$out" 1 'r["user_message_en"] is not None')" == True ]] ||
    fail "changed password without a message: $out"
  requests="$(wc -l <"$dir/access.log")"
  out="$(device A 'run_due_cloud_sync_core {"input":{}}')"
  [[ "$(wc -l <"$dir/access.log")" == "$requests" ]] || fail "requests after the refusal"
  [[ "$(reply_value "$out" 0 'r["completion"]')" == deferred ]] || fail "not held back: $out"
  # The server stopped: the run is partial and its intents stay with a
  # retry time. A device of its own, so no earlier retry holds its run back.
  printf 'reader:bq-secret\n' >"$dir/users"
  out="$(device C "save_webdav_connection {\"input\":{\"server_url\":\"$server_url\",\"username\":\"reader\",\"password\":\"bq-secret\"}}" \
    'record_cloud_sync_intent {"input":{"reason":"manual"}}')"
  stop_server
  out="$(device C 'run_due_cloud_sync_core {"input":{}}')"
  # Nothing is lost: the run does not complete, and its intents wait with a
  # retry time for the next run.
  [[ "$(reply_value "$out" 0 'r["completion"]')" != completed ]] || fail "server stopped: $out"
  [[ "$(reply_value "$out" 0 'len(r["pending_intent_ids"]) > 0 and r["next_retry_at"] is not None')" == True ]] ||
    fail "server stopped, intents: $out"
}

scenario lighttpd
scenario rclone
echo PASS
