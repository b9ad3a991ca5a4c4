#!/usr/bin/env bash
# A sync run killed (kill -9) in the middle of each phase of its commit,
# while it pushes a synced setting and right after it claimed a book's
# catalog upload, then one normal run at once: it takes
# the dead run's lease (and what the dead run held) over without waiting
# for it to go stale, the journalled commit completes, the other device
# holds each note once, the server holds exactly the transaction files the
# heads name, and a further run commits nothing. The fault proxy holds the chosen
# request so that the kill lands at a known phase.
# Needs root for the mount namespace; skipped (77) otherwise.
set -euo pipefail
BQ="$1"
FAULT_SERVER="$2"
source "$(dirname "${BASH_SOURCE[0]}")/sync_devices.sh"

# The phases of A's journal rows that are not completed.
open_commits() {
  sql A "SELECT phase FROM cloud_sync_remote_commits WHERE phase <> 'completed' ORDER BY phase"
}
transaction_files() {
  (cd "$WORK/server-lighttpd/root" && find Brindlequay/v3/transactions -type f | sort)
}
# Every transaction path the stored heads name.
named_transactions() {
  python3 - "$WORK/server-lighttpd/root/Brindlequay/v3/heads" <<'PY'
import json, os, sys
found = set()
def walk(value):
    if isinstance(value, dict):
        for item in value.values(): walk(item)
    elif isinstance(value, list):
        for item in value: walk(item)
    elif isinstance(value, str) and value.startswith("Brindlequay/v3/transactions/"):
        found.add(value)
for name in os.listdir(sys.argv[1]):
    with open(os.path.join(sys.argv[1], name)) as f:
        walk(json.load(f))
print("\n".join(sorted(found)))
PY
}

# Kills A's run while the first request that matches $2 (a rule of the
# fault proxy) is held, checks that the journal was at phase $1, then
# releases the request.
kill_during() {
  local phase="$1" rule="$2" held=""
  proxy_rules "[$rule]"
  manual_run A >/dev/null &
  local runner=$!
  for _ in $(seq 300); do
    held="$(proxy_log | python3 -c 'import json,sys; print(any(e["held"] for e in json.load(sys.stdin)))')"
    [[ "$held" == True ]] && break
    sleep 0.1
  done
  [[ "$held" == True ]] || fail "$phase: no request was held"
  [[ -s "$WORK/A/bq.pid" ]] || fail "$phase: no run to kill"
  if [[ "$rule" == *hold_answer* ]]; then
    local target
    target="$(proxy_log | python3 -c 'import json,sys; print([e["target"] for e in json.load(sys.stdin) if e["held"]][0])')"
    [[ -f "$WORK/server-lighttpd/root$target" ]] || fail "$phase: the held write has not landed"
  fi
  local at
  at="$(open_commits | tr '\n' ' ')"
  kill -9 "$(cat "$WORK/A/bq.pid")"
  wait "$runner" || true
  rm -f "$WORK/A/bq.pid"
  proxy_rules '[]'
  proxy_release
  # The dead run's lease and the intents it claimed stay as they were: the
  # run was this device's, so the next one takes them over at once.
  [[ "$(sql A "SELECT count(*) FROM cloud_sync_run_leases")" == 1 ]] ||
    fail "$phase: the killed run left no lease behind"
  [[ "$at" == *"$phase"* ]] || fail "$phase: the journal was at '$at'"
}

start_server lighttpd
start_proxy
connect_through_proxy

writer="$(sql A "SELECT DISTINCT writer_id FROM cloud_sync_remote_commits")"
[[ -n "$writer" ]] || fail "A has committed nothing"
# Each case: the journal phase the kill finds, and the request the proxy
# holds. "hold" keeps the request from the server; "hold_answer" lets the
# server act and keeps its answer from the device, so that the write has
# landed although the device does not know it.
declare -A journal_at=(
  [transaction_uploading]=transaction_uploading
  [transactions_stored]=transaction_uploading
  [head_publishing]=head_publishing
  [generation_publishing]=generation_publishing
)
declare -A rules=(
  [transaction_uploading]='{"method":"PUT","path":"/v3/transactions/","times":1,"hold":true}'
  [transactions_stored]='{"method":"PUT","path":"/v3/transactions/","times":1,"hold_answer":true}'
  [head_publishing]="{\"method\":\"PUT\",\"path\":\"/v3/heads/$writer.json\",\"times\":1,\"hold_answer\":true}"
  [generation_publishing]='{"method":"PUT","path":"/v3/head-generations/","times":1,"hold_answer":true}'
)
for phase in transaction_uploading transactions_stored head_publishing generation_publishing; do
  device A "save_note_document {\"input\":{\"title\":\"Killed at $phase\",\"content\":\"<div>$phase</div>\",\"note_type\":\"note_v2_rich_blocks\",\"replace_blocks\":true,\"blocks\":[]}}" >/dev/null
  kill_during "${journal_at[$phase]}" "${rules[$phase]}"
  started="$(date +%s%N)"
  out="$(manual_run A)"
  echo "$phase: next run: $(reply_value "$out" 1 'r.get("completion")') in $((($(date +%s%N) - started) / 1000000)) ms"
  [[ "$(reply_value "$out" 1 'r.get("completion")')" == completed ]] ||
    fail "$phase: the first run after the kill did not complete: $out"
  [[ -z "$(open_commits)" ]] || fail "$phase: the journal row did not complete: $(open_commits)"
  files="$(transaction_files)"
  out="$(manual_run A)"
  [[ "$(transaction_files)" == "$files" ]] || fail "$phase: a further run committed again"
done
# Nothing was written twice: every transaction and generation file was
# stored by one PUT (heads are replaced in place and not counted; a PUT
# refused for a missing collection stored nothing).
twice="$(awk '$6 == "\"PUT" && $9 ~ /^2/ && ($7 ~ /v3\/transactions\// || $7 ~ /v3\/head-generations\//) {print $7}' \
  "$WORK/server-lighttpd/access.log" | sort | uniq -d)"
[[ -z "$twice" ]] || fail "written twice: $twice"

run_until_idle B
for phase in transaction_uploading transactions_stored head_publishing generation_publishing; do
  [[ "$(sql B "SELECT count(*) FROM notes WHERE title = 'Killed at $phase' AND deleted_at IS NULL")" == 1 ]] ||
    fail "B does not hold the note of $phase once"
done
[[ "$(transaction_files)" == "$(named_transactions)" ]] ||
  fail "the transaction files are not those the heads name:
$(diff <(transaction_files) <(named_transactions))"

# A run killed while it pushes a synced setting: the next run takes the
# dead run's claim of the setting over as it takes the lease, pushes it and
# completes, rather than every run being postponed until the claim is five
# minutes old; B gets the setting.
device A 'update_setting {"key":"import.text_heading_regex","value":"^Part [0-9]+"}' >/dev/null
kill_during transaction_uploading '{"method":"PUT","path":"/v3/transactions/","times":1,"hold":true}'
[[ "$(sql A "SELECT sync_status FROM synced_settings WHERE key = 'import.text_heading_regex'")" == running ]] ||
  fail "setting: the kill did not find the setting being pushed"
out="$(manual_run A)"
echo "setting: next run: $(reply_value "$out" 1 '(r["completion"], r["user_error_code"])')"
[[ "$(reply_value "$out" 1 'r["completion"]')" == completed ]] ||
  fail "setting: the first run after the kill did not complete: $out"
[[ "$(sql A "SELECT sync_status FROM synced_settings WHERE key = 'import.text_heading_regex'")" == synced ]] ||
  fail "setting: still held after the run: $(sql A "SELECT * FROM synced_settings WHERE key = 'import.text_heading_regex'")"
run_until_idle B
[[ "$(sql B "SELECT value FROM settings WHERE key = 'import.text_heading_regex'")" == *'^Part [0-9]+'* ]] ||
  fail "setting: B did not get it: $(sql B "SELECT value FROM settings WHERE key = 'import.text_heading_regex'")"

# A run killed right after it claimed the upload of a book's changed
# details (its review): no run is left to hold the claim, so the next run
# queues the upload again, sends it and completes, rather than every run
# being postponed for it until the claim is five minutes old; B gets it.
book="$(import_text_book A "Claimed Harbour" 20)"
wait_for_import_scan A
run_until_idle A >/dev/null
[[ "$(sql A "SELECT status FROM cloud_book_files WHERE book_uuid = '$book'")" == uploaded ]] ||
  fail "book: A did not upload it"
device A "set_book_review {\"bookUuid\":\"$book\",\"userRating\":\"good\",\"userComment\":\"Claimed\"}" >/dev/null
book_row() {
  sql A "SELECT status FROM cloud_sync_queue WHERE entity_type = 'cloud_book' AND entity_uuid = '$book' AND operation = 'upsert' AND status <> 'done'"
}
# Every commit of the run waits at the proxy. While the book's upload is
# not claimed yet, the held one goes on; once it is claimed, the run is
# killed with its next commit held, so that the claim is still running.
claimed_while_held() {
  local seq
  for seq in $(proxy_log | python3 -c 'import json,sys; print(" ".join(str(e["seq"]) for e in json.load(sys.stdin) if e["held"]))'); do
    [[ "$(book_row)" == running ]] && return 0
    curl -sf -X POST --data-binary "{\"seq\":$seq}" "$proxy_url/__control/release" >/dev/null
  done
  return 1
}
proxy_rules '[{"method":"PUT","path":"/v3/transactions/","hold":true}]'
kill_when A 'run_due_cloud_sync_core {"input":{}}' claimed_while_held
[[ "$(book_row)" == running ]] || fail "book: the kill did not find the book's upload claimed"
out="$(manual_run A)"
echo "book: next run: $(reply_value "$out" 1 '(r["completion"], r.get("deferred_reason"), r["user_error_code"])')"
[[ "$(reply_value "$out" 1 'r["completion"]')" == completed ]] ||
  fail "book: the first run after the kill did not complete: $out"
[[ -z "$(book_row)" ]] || fail "book: the upload is still $(book_row) after the run"
run_until_idle B
[[ "$(sql B "SELECT user_comment FROM book_stats WHERE book_uuid = '$book'")" == Claimed ]] ||
  fail "book: B did not get the review: $(sql B "SELECT * FROM book_stats WHERE book_uuid = '$book'")"

# The keyring cannot be reached: the run fails with the credential error
# before it asks the server, and keeps the selection and the password, so
# that the next run with the keyring back completes.
selection="$(sql A "SELECT key, value FROM settings WHERE key LIKE 'cloud.sync.%' ORDER BY key")"
out="$(NO_KEYRING=1 device A 'record_cloud_sync_intent {"input":{"reason":"manual"}}' 'run_due_cloud_sync_core {"input":{}}')"
[[ "$(reply_value "$out" 1 'r["error"]["code"]')" == credential_unavailable ]] ||
  fail "keyring out of reach: $out"
[[ "$(sql A "SELECT key, value FROM settings WHERE key LIKE 'cloud.sync.%' ORDER BY key")" == "$selection" ]] ||
  fail "keyring out of reach: the selection changed"
# The failed run had claimed its intent; a claim nobody settles goes back
# to pending once it is 120 s old. Age it rather than wait.
sql A "UPDATE cloud_sync_intents SET updated_at = updated_at - 121 WHERE status = 'running'"
out="$(manual_run A)"
[[ "$(reply_value "$out" 1 'r["completion"]')" == completed ]] || fail "keyring back: $out"

# The server stops during a run: A's run is held at its transaction upload,
# the server goes away, and the upload then finds no server.
device A 'save_note_document {"input":{"title":"Server stopped","content":"<div>stopped</div>","note_type":"note_v2_rich_blocks","replace_blocks":true,"blocks":[]}}' \
  'record_cloud_sync_intent {"input":{"reason":"manual"}}' >/dev/null
proxy_rules '[{"method":"PUT","path":"/v3/transactions/","times":1,"hold":true}]'
device A 'run_due_cloud_sync_core {"input":{}}' >"$WORK/stopped.out" &
runner=$!
for _ in $(seq 300); do
  [[ "$(proxy_log | python3 -c 'import json,sys; print(any(e["held"] for e in json.load(sys.stdin)))')" == True ]] && break
  sleep 0.1
done
stop_server
proxy_release
wait "$runner"
proxy_rules '[]'
expect_retry_then_finish A "$(cat "$WORK/stopped.out")" lighttpd
run_until_idle B
[[ "$(sql B "SELECT count(*) FROM notes WHERE title = 'Server stopped' AND deleted_at IS NULL")" == 1 ]] ||
  fail "the note of the stopped run did not reach B once"
echo PASS
