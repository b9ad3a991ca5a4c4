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
source "$(dirname "${BASH_SOURCE[0]}")/sync_devices.sh"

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
  local refused_at
  refused_at="$(date +%s)"
  out="$(device A 'record_cloud_sync_intent {"input":{"reason":"manual"}}' \
    'run_due_cloud_sync_core {"input":{}}')"
  [[ "$(reply_value "$out" 1 'r["user_error_code"]')" == authentication_failed ]] ||
    fail "changed password: $out"
  [[ "$(reply_value "$out" 1 'r["user_message_en"] is not None')" == True ]] ||
    fail "changed password without a message: $out"
  # The provider is blocked for 1800 s and waits for the user.
  [[ "$(sql A "SELECT blocked_until >= $refused_at + 1800, last_error_class, requires_user_action FROM cloud_sync_provider_runtime_state")" == \
     "1|authentication_failed|1" ]] ||
    fail "changed password, provider state: $(sql A "SELECT * FROM cloud_sync_provider_runtime_state")"
  # Neither a due run nor one the user asks for sends a request meanwhile,
  # also once the server takes the old password again.
  requests="$(wc -l <"$dir/access.log")"
  out="$(device A 'run_due_cloud_sync_core {"input":{}}')"
  [[ "$(reply_value "$out" 0 'r["completion"]')" == deferred ]] || fail "not held back: $out"
  printf 'reader:bq-secret\n' >"$dir/users"
  out="$(device A 'record_cloud_sync_intent {"input":{"reason":"manual"}}' \
    'run_due_cloud_sync_core {"input":{}}' 'get_cloud_sync_next_action {"input":{}}')"
  [[ "$(reply_value "$out" 1 'r["completion"]')" == deferred ]] || fail "manual run not held back: $out"
  [[ "$(reply_value "$out" 2 'r["kind"]')" == wait_for_provider ]] || fail "next action: $out"
  [[ "$(wc -l <"$dir/access.log")" == "$requests" ]] || fail "requests after the refusal"
  # The server is down when a run starts: it is held back as a transient
  # failure with its intents waiting for a retry time, and the next due run
  # once the server is back finishes them. A device of its own, so no
  # earlier block holds its run back.
  out="$(device C "save_webdav_connection {\"input\":{\"server_url\":\"$server_url\",\"username\":\"reader\",\"password\":\"bq-secret\"}}" \
    'record_cloud_sync_intent {"input":{"reason":"manual"}}')"
  stop_server
  out="$(device C 'run_due_cloud_sync_core {"input":{}}')"
  expect_retry_then_finish C "$out" lighttpd
  stop_server
}

scenario lighttpd
scenario rclone
echo PASS
