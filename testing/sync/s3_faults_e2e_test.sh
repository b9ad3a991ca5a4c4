#!/usr/bin/env bash
# Two devices on the loopback S3 server over TLS, through the fault proxy
# (TLS with the server's certificate, the Host header passed on): what the
# WebDAV tests show of stalls, outages and a removed device holds on S3
# too. A stalled upload and a stalled listing end at 30 s of silence and
# say so in a sentence; a Sync now right after either, and right after the
# server was gone, runs at once rather than waiting out the pause; a device
# removed from the list on the other device while it was not running is
# told so by its next run, once; a run killed while it downloads a book
# leaves it to the next run, which installs it and draws its cover.
# Needs root for the mount namespace; skipped (77) otherwise.
#   s3_faults_e2e_test.sh BQ_INVOKE NODE FAULT_SERVER
set -euo pipefail
BQ="$1"
NODE="$2"
FAULT_SERVER="$3"
source "$(dirname "${BASH_SOURCE[0]}")/sync_devices.sh"

# A run of device $1 (its intent $2) while the proxy keeps the rules $5
# (none: the proxy is gone): it does not complete, names the failure $3 and
# says it in a sentence. The rules are dropped after it.
failed_run() {
  local name="$1" intent="$2" code="$3" what="$4" rules="${5:-}" started
  [[ -z "$rules" ]] || proxy_rules "$rules"
  started="$(date +%s)"
  out="$(device "$name" "$intent" "$run_due")"
  echo "$what: $(($(date +%s) - started)) s, $(reply_value "$out" 1 '(r["completion"], r["user_error_code"], r["user_message_en"])')"
  [[ "$(reply_value "$out" 1 '(r["completion"] != "completed", r["user_error_code"])')" == "(True, '$code')" ]] ||
    fail "$what: $out"
  expect_sentence "$out" 1 "$what"
  [[ -z "$rules" ]] || proxy_rules '[]'
}
# The pause after a failure, made long: only a run the user asks for goes
# on through it.
hold_back() {
  sql "$1" "UPDATE cloud_sync_provider_runtime_state SET blocked_until = strftime('%s', 'now') + 600"
}
completes_now() {
  local out
  out="$(device "$1" "$intent_manual" "$run_due")"
  [[ "$(reply_value "$out" 1 'r["completion"]')" == completed ]] || fail "$2, Sync now: $out"
}
import_on_a() {
  make_text_epub "$WORK/$1.epub" "$2" 30
  BQ_WAIT=1 device A "import_and_process_books {\"filePaths\":[\"$WORK/$1.epub\"]}" >/dev/null
  wait_for_import_scan A
  sql A "SELECT uuid FROM books WHERE title = '$2'"
}

make_ca
# The proxy's control requests go over its TLS too.
export CURL_CA_BUNDLE="$WORK/ca/ca.pem"
start_s3_server "$WORK/s3"
start_proxy "$endpoint" --tls-cert "$WORK/ca/server.pem" --tls-key "$WORK/ca/server.key" --keep-host
proxy_port="${proxy_url##*:}"
for name in A B; do
  out="$(device "$name" "$(save_s3 "$proxy_url" bq-test-secret)")"
  [[ "$(reply_value "$out" 0 'r.get("configured")')" == True ]] || fail "$name connect: $out"
done
run_until_completed A >/dev/null
run_until_completed B >/dev/null

# A device removed from the list while it is not running.
uuid_a="$(device A 'list_cloud_sync_devices null' | python3 -c 'import json,sys; print(json.loads(sys.stdin.readline())["current_device_uuid"])')"
out="$(device B "remove_cloud_sync_device {\"deviceUuid\":\"$uuid_a\"}")"
[[ "$(reply_value "$out" 0 'r["deleted_at"] is not None')" == True ]] || fail "B's removal: $out"
run_until_completed B >/dev/null
out="$(run_until_completed A)"
[[ "$(reply_value "$out" 0 '(r["user_error_code"], "removed from the device list on another device" in r["user_message_en"])')" == \
   "('device_removed_elsewhere', True)" ]] || fail "removed device: A's run does not say so: $out"
[[ "$(reply_value "$(run_until_completed A)" 0 'r["user_error_code"]')" == None ]] ||
  fail "removed device: A's next run says it again"
echo "removed device: $(reply_value "$out" 0 'r["user_message_en"]')"

# A stalled upload: the run ends at 30 s, names the stall, and a Sync now
# right after it sends the book.
book="$(import_on_a stalled-up "Stalled Upload")"
failed_run A "$intent_scan" server_stalled "stalled upload" \
  '[{"method":"PUT","path":"/v3/objects/books/","times":1,"action":"stall","stage":"head"}]'
hold_back A
completes_now A "stalled upload"
[[ "$(sql A "SELECT status FROM cloud_book_files WHERE book_uuid = '$book'")" == uploaded ]] ||
  fail "stalled upload, Sync now: the book was not sent"

# A stalled listing: B's reads end at 30 s, the run says so, and a Sync now
# right after it gets A's book.
curl -sf -X POST "$proxy_url/__control/reset" >/dev/null
failed_run B "$intent_manual" server_stalled "stalled listing" \
  '[{"method":"GET","path":"list-type=2","action":"stall","stage":"head"}]'
hold_back B
BQ_WAIT=1 completes_now B "stalled listing"
[[ -n "$(sql B "SELECT path FROM books WHERE uuid = '$book'")" ]] || fail "stalled listing, Sync now: no book"

# B's run killed while it downloads a book (the server has answered, B has
# not heard): the next Sync now installs the book once, and B draws the
# cover of the book, which has none of its own.
book="$(import_on_a killed-down "Killed Download")"
completes_now A "killed download, the upload"
curl -sf -X POST "$proxy_url/__control/reset" >/dev/null
proxy_rules '[{"method":"GET","path":"/v3/objects/books/","times":1,"hold_answer":true}]'
kill_when B "$run_due" '[[ "$(held)" == True ]]'
[[ "$(sql B "SELECT count(*) FROM books WHERE uuid = '$book'")" == 0 ]] ||
  fail "killed download: installed before the kill"
BQ_WAIT=1 completes_now B "killed download"
[[ "$(sql B "SELECT count(*) FROM books WHERE uuid = '$book'")" == 1 ]] || fail "killed download: not installed once"
expect_cover_drawn B "$book" "killed download"
echo "killed download: the book and its cover on B"

# The server gone: the run is held back and says why; once it is back, a
# Sync now runs at once.
stop_proxy
failed_run B "$intent_manual" server_unreachable "server gone"
start_proxy "$endpoint" --port "$proxy_port" --tls-cert "$WORK/ca/server.pem" \
  --tls-key "$WORK/ca/server.key" --keep-host
hold_back B
completes_now B "server back"
echo PASS
