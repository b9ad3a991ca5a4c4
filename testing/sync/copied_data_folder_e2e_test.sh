#!/usr/bin/env bash
# A data folder copied to another computer, on lighttpd WebDAV and on the
# loopback S3 server over TLS: the settings come along, the password or the
# keys (held by the first computer's keyring) do not. Every run on the new
# computer stops with "credential_unavailable" naming the storage, so that
# the interface asks for the password or keys again here, and loses
# nothing; once they are entered, the next run completes and a note made
# there reaches the other device.
#   copied_data_folder_e2e_test.sh BQ_INVOKE [NODE]
# Needs root for the mount namespace; skipped (77) otherwise.
set -euo pipefail
BQ="$1"
NODE="${2:-}"
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$HERE/sync_devices.sh"

note_call() {
  printf 'save_note_document {"input":{"title":"%s","content":"<div>%s</div>","note_type":"note_v2_rich_blocks","replace_blocks":true,"blocks":[]}}' \
    "$1" "$1"
}
run_completed() {
  local out
  out="$(device "$1" "$intent_manual" "$run_due")"
  [[ "$(reply_value "$out" 1 'r.get("completion")')" == completed ]] || fail "$1's run: $out"
}

# Backend $1 with the connect command $2: B holds the account's note; D is
# a copy of B's data folder on a computer of its own (own machine id and
# keyring).
check_copy() {
  local backend="$1" connect="$2" out
  rm -rf "$WORK"/[BD]/data "$WORK"/[BD]/cache "$WORK"/[BD]/home "$WORK"/[BD]/keyring*
  out="$(device B "$connect" "$(note_call "Written on the first computer")")"
  [[ "$(reply_value "$out" 0 'r.get("configured")')" == True ]] || fail "$backend connect: $out"
  run_completed B
  mkdir -p "$WORK/D"
  python3 -c 'import uuid; print(uuid.uuid4().hex)' >"$WORK/D/machine-id"
  cp -a "$WORK/B/data" "$WORK/D/data"

  for attempt in 1 2; do
    out="$(device D "$intent_manual" "$run_due")"
    [[ "$(reply_value "$out" 1 'r["error"]["code"], r["error"]["provider"]')" == \
      "('credential_unavailable', '$backend')" ]] || fail "$backend, copied folder, run $attempt: $out"
  done
  [[ "$(sql D "SELECT count(*) FROM notes WHERE deleted_at IS NULL")" == 1 ]] ||
    fail "$backend: the copy lost its note"

  out="$(device D "$connect")"
  [[ "$(reply_value "$out" 0 'r.get("configured")')" == True ]] || fail "$backend, entered again: $out"
  run_completed D
  device D "$(note_call "Written on the second computer")" >/dev/null
  run_completed D
  run_completed B
  [[ "$(sql B "SELECT count(*) FROM notes WHERE deleted_at IS NULL AND title = 'Written on the second computer'")" == 1 ]] ||
    fail "$backend: the note of the copy did not reach the first computer"
  echo "$backend: the copy asks for its secret, then syncs: ok"
}

mkdir -p "$WORK/B"
start_server lighttpd
check_copy webdav "save_webdav_connection {\"input\":{\"server_url\":\"$server_url\",\"username\":\"reader\",\"password\":\"bq-secret\"}}"
stop_server

if [[ -n "$NODE" ]]; then
  make_ca
  port="$(free_port)"
  "$NODE" "$HERE/s3_server.mjs" --port "$port" $(s3_server_args "$WORK/server-s3") >/dev/null &
  server_pid=$!
  wait_port "$port"
  check_copy s3 "$(save_s3 "https://127.0.0.1:$port" bq-test-secret)"
  stop_server
fi
echo PASS
