#!/usr/bin/env bash
# A server that is full (507 for a book's upload), through the fault proxy
# in front of lighttpd. The run that meets it still applies what the other
# device sent and downloads its book, says the storage is full, and keeps
# the book owed; a run the scheduler starts while the book waits for its
# retry time says so too, never that it completed; every Sync now tries
# the upload again at once; once space is free the next run sends it and
# the other device gets the book.
# Needs root for the mount namespace; skipped (77) otherwise.
#   full_server_e2e_test.sh BQ_INVOKE FAULT_SERVER
set -euo pipefail
BQ="$1"
FAULT_SERVER="$2"
source "$(dirname "${BASH_SOURCE[0]}")/sync_devices.sh"

save_note() {
  printf 'save_note_document {"input":{"title":"%s","content":"<div>%s</div>","note_type":"note_v2_rich_blocks","replace_blocks":true,"blocks":[]}}' "$1" "$1"
}
book_puts() {
  proxy_log | python3 -c 'import json,sys; print(sum(e["method"] == "PUT" and "/v3/objects/books/" in e["target"] for e in json.load(sys.stdin)))'
}
objects="$WORK/server-lighttpd/root/Brindlequay/v3/objects/books"

start_server lighttpd
start_proxy
connect_through_proxy

# A imports a book; B writes a note for A to receive.
make_text_epub "$WORK/full.epub" "Full Harbour" 40
BQ_WAIT=1 device A "import_and_process_books {\"filePaths\":[\"$WORK/full.epub\"]}" >/dev/null
book="$(sql A "SELECT uuid FROM books WHERE title = 'Full Harbour'")"
[[ -n "$book" ]] || fail "A did not import the book"
device B "$(save_note "From B while full")" "$intent_manual" "$run_due" >/dev/null
# B's own book, sent before the server is full.
make_text_epub "$WORK/from-b.epub" "Harbour From B" 30
BQ_WAIT=1 device B "import_and_process_books {\"filePaths\":[\"$WORK/from-b.epub\"]}" >/dev/null
b_book="$(sql B "SELECT uuid FROM books WHERE title = 'Harbour From B'")"
wait_for_import_scan B
device B "$intent_scan" "$run_due" >/dev/null
[[ "$(sql B "SELECT status FROM cloud_book_files WHERE book_uuid = '$b_book'")" == uploaded ]] ||
  fail "B did not send its book"

# The server refuses every book upload as full.
proxy_rules '[{"method":"PUT","path":"/v3/objects/books/","action":"respond","status":507,"body":"full"}]'
out="$(device A "$intent_scan" "$run_due")"
echo "full, the run: $(reply_value "$out" 1 '(r["completion"], r["user_error_code"], r["user_message_en"])')"
[[ "$(reply_value "$out" 1 '(r["completion"], r["user_error_code"], r["next_action"]["kind"] != "wait_for_provider")')" == \
   "('partial', 'storage_full', True)" ]] || fail "full, the run: $out"
[[ "$(sql A "SELECT count(*) FROM notes WHERE title = 'From B while full' AND deleted_at IS NULL")" == 1 ]] ||
  fail "full: the run did not apply B's note"
[[ "$(book_puts)" -ge 1 ]] || fail "full: the book was never sent"
[[ "$(sql A "SELECT status FROM cloud_book_files WHERE book_uuid = '$book'")" != uploaded ]] ||
  fail "full: the refused upload is marked done"
[[ "$(sql A "SELECT requires_user_action FROM cloud_sync_provider_runtime_state")" != 1 ]] ||
  fail "full: the provider waits for the user: $(sql A "SELECT * FROM cloud_sync_provider_runtime_state")"
digest="$(sha256sum "$WORK/A/data/$(sql A "SELECT path FROM books WHERE uuid = '$book'")" | cut -d' ' -f1)"
[[ ! -f "$objects/$digest" ]] || fail "full: an object landed"
b_path="$(sql A "SELECT path FROM books WHERE uuid = '$b_book'")"
[[ -n "$b_path" && -f "$WORK/A/data/$b_path" ]] || fail "full: the run did not download B's book"

# More from B while the server is still full, and a Sync now on A: the
# upload is tried again, B's note comes, and the run says the storage is
# full rather than that it completed.
device B "$(save_note "From B, second")" "$intent_manual" "$run_due" >/dev/null
before="$(book_puts)"
out="$(device A "$intent_manual" "$run_due")"
echo "still full, Sync now: $(reply_value "$out" 1 '(r["completion"], r["user_error_code"])'), $(( $(book_puts) - before )) upload(s)"
[[ "$(reply_value "$out" 1 '(r["completion"], r["user_error_code"])')" == "('partial', 'storage_full')" ]] ||
  fail "still full, Sync now: $out"
(($(book_puts) > before)) || fail "still full: Sync now did not try the upload again"
[[ "$(sql A "SELECT count(*) FROM notes WHERE title = 'From B, second' AND deleted_at IS NULL")" == 1 ]] ||
  fail "still full: B's second note did not come"

# Runs the scheduler starts while the refused book waits for its retry
# time: the book is owed, so none says it completed; each names the full
# store and when the book is tried again, and sends nothing. A run held
# back for work that goes on by itself (more intents due) is followed by
# the due runs that carry it on, as the scheduler follows it. The retry
# time is put an hour out, so that runs slowed by a loaded machine still
# end before it.
sql A "UPDATE cloud_book_files SET next_attempt_at = strftime('%s', 'now') + 3600 WHERE book_uuid = '$book'"
retry_at="$(sql A "SELECT next_attempt_at FROM cloud_book_files WHERE book_uuid = '$book'")"
for reason in foreground startup; do
  before="$(book_puts)"
  out="$(device A "record_cloud_sync_intent {\"input\":{\"reason\":\"$reason\"}}" "$run_due" | tail -n 1)"
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    [[ "$(reply_value "$out" 0 'r["completion"]')" == deferred ]] || break
    echo "deferred: $(reply_value "$out" 0 '(r["next_retry_at"], r.get("next_action"))')"
    due="$(reply_value "$out" 0 'r["next_retry_at"] or 0')"
    while (($(date +%s) < due)); do sleep 0.2; done
    out="$(device A "$run_due")"
  done
  out="$(printf '\n%s' "$out")"
  (($(date +%s) < retry_at)) || fail "waiting, $reason: the run ended after the retry time $retry_at"
  echo "waiting for the retry, $reason run: $(reply_value "$out" 1 '(r["completion"], r["user_error_code"], r["user_message_en"])')"
  [[ "$(reply_value "$out" 1 '(r["completion"], r["user_error_code"], r["next_retry_at"])')" == \
     "('partial', 'storage_full', $retry_at)" ]] || fail "waiting, $reason run: $out"
  [[ "$(reply_value "$out" 1 'r["user_message_en"]')" == "Cloud storage is full."*"Full Harbour"* ]] ||
    fail "waiting, $reason run: the sentence does not name the full store: $out"
  [[ "$(book_puts)" == "$before" ]] || fail "waiting, $reason run: the book was sent before its retry time"
done

# Room for the book but not for what records it: each run stores the book
# and meets the 507 on one write of the commit that lists it (the
# transaction, then the device's head, then the head's anchor). No run
# says it completed, and the book is marked sent only with its object on
# the server.
for refused in transactions heads head-generations; do
  curl -sf -X POST "$proxy_url/__control/reset" >/dev/null
  proxy_rules "[{\"method\":\"PUT\",\"path\":\"/v3/$refused/\",\"times\":1,\"action\":\"respond\",\"status\":507,\"body\":\"full\"}]"
  out="$(device A "$intent_manual" "$run_due")"
  status="$(sql A "SELECT status FROM cloud_book_files WHERE book_uuid = '$book'")"
  echo "full for the $refused: $(reply_value "$out" 1 '(r["completion"], r["user_error_code"])'), row $status"
  [[ "$(reply_value "$out" 1 'r["completion"]')" != completed ]] || fail "full for the $refused: $out"
  [[ -f "$objects/$digest" ]] || fail "full for the $refused: the book was not stored"
  [[ "$(proxy_log | python3 -c 'import json,sys; print(sum(e["rule"] == 0 for e in json.load(sys.stdin)))')" == 1 ]] ||
    fail "full for the $refused: the run never wrote one"
done

# Space is freed: the next Sync now sends the book, with no connection
# saved again, and B gets it.
proxy_rules '[]'
out="$(device A "$intent_manual" "$run_due")"
echo "space freed, Sync now: $(reply_value "$out" 1 'r["completion"]')"
[[ "$(sql A "SELECT status FROM cloud_book_files WHERE book_uuid = '$book'")" == uploaded ]] ||
  fail "space freed: $(sql A "SELECT status, last_error, next_attempt_at FROM cloud_book_files WHERE book_uuid = '$book'"): $out"
[[ "$(reply_value "$out" 1 'r["completion"]')" == completed ]] || fail "space freed: $out"
BQ_WAIT=1 device B "$intent_manual" "$run_due" >/dev/null
[[ "$(sql B "SELECT count(*) FROM books WHERE uuid = '$book'")" == 1 ]] || fail "B did not get the book"
echo PASS
