#!/usr/bin/env bash
# A book whose upload waits for its retry (the server was full) loses its
# file on this computer. Every run then says that the book cannot be sent
# without its file, names it and what to do, and holds nothing else back:
# the account is not paused and the other device's changes still come.
# Importing the file again puts it back: the next run the scheduler starts
# sends the book, which B then holds with its file. Removing a book whose
# file is gone ends it too, and the next run completes.
# Needs root for the mount namespace; skipped (77) otherwise.
#   missing_book_file_e2e_test.sh BQ_INVOKE FAULT_SERVER
set -euo pipefail
BQ="$1"
FAULT_SERVER="$2"
source "$(dirname "${BASH_SOURCE[0]}")/sync_devices.sh"

run_says() {
  reply_value "$1" "$2" '(r["completion"], r["user_error_code"], "\"Gone Harbour\"" in (r["user_message_en"] or ""))'
}

start_server lighttpd
start_proxy
connect_through_proxy >/dev/null

make_text_epub "$WORK/gone.epub" "Gone Harbour" 30
BQ_WAIT=1 device A "import_and_process_books {\"filePaths\":[\"$WORK/gone.epub\"]}" >/dev/null
book="$(sql A "SELECT uuid FROM books WHERE title = 'Gone Harbour'")"
[[ -n "$book" ]] || fail "A did not import the book"
wait_for_import_scan A
proxy_rules '[{"method":"PUT","path":"/v3/objects/books/","action":"respond","status":507,"body":"full"}]'
device A "$intent_scan" "$run_due" >/dev/null
[[ "$(sql A "SELECT status FROM cloud_book_files WHERE book_uuid = '$book'")" == failed ]] ||
  fail "the refused upload is not owed"

# The file goes; the server has room again.
rm -f "$WORK/A/data/$(sql A "SELECT path FROM books WHERE uuid = '$book'")"
proxy_rules '[]'
out="$(device A "$intent_manual" "$run_due")"
echo "file gone, Sync now: $(reply_value "$out" 1 'r["user_message_en"]')"
[[ "$(run_says "$out" 1)" == "('partial', 'book_file_missing', True)" ]] || fail "file gone, Sync now: $out"
# A run the scheduler starts says the same, and the account is not paused.
out="$(device A "$run_due")"
[[ "$(run_says "$out" 0)" == "('partial', 'book_file_missing', True)" ]] || fail "file gone, due run: $out"
[[ "$(sql A "SELECT coalesce(blocked_until, 0) || '|' || requires_user_action FROM cloud_sync_provider_runtime_state")" == "0|0" ]] ||
  fail "file gone: the account is held back: $(sql A "SELECT * FROM cloud_sync_provider_runtime_state")"
# B's note still reaches A.
device B "save_note_document {\"input\":{\"title\":\"From B\",\"content\":\"<div>From B</div>\",\"note_type\":\"note_v2_rich_blocks\",\"replace_blocks\":true,\"blocks\":[]}}" \
  "$intent_manual" "$run_due" >/dev/null
out="$(device A "$intent_manual" "$run_due")"
[[ "$(sql A "SELECT count(*) FROM notes WHERE title = 'From B' AND deleted_at IS NULL")" == 1 ]] ||
  fail "file gone: B's note did not come: $out"

# Importing the file again puts it back into the library, and the book is
# the same one: no second book, its import reply does not say "already
# imported". The next run the scheduler starts sends it at once, not after
# the failed upload's retry time, and B gets the book with its file.
out="$(BQ_WAIT=1 device A "import_and_process_books {\"filePaths\":[\"$WORK/gone.epub\"]}")"
echo "imported again: $out"
[[ "$(reply_value "$out" 0 '[b["already_imported"] for b in r]')" == "[False]" ]] ||
  fail "imported again: the import says the book is there: $out"
[[ "$(sql A "SELECT count(*) FROM books WHERE title = 'Gone Harbour'")" == 1 ]] || fail "imported again: a second book"
[[ -f "$WORK/A/data/$(sql A "SELECT path FROM books WHERE uuid = '$book'")" ]] ||
  fail "imported again: the file is not back"
[[ "$(sql A "SELECT count(*) FROM notes WHERE title = 'From B' AND deleted_at IS NULL")" == 1 ]] ||
  fail "imported again: A lost B's note"
wait_for_import_scan A
out="$(device A "$run_due")"
echo "file back, due run: $(reply_value "$out" 0 '(r["completion"], r["user_error_code"])')"
[[ "$(reply_value "$out" 0 'r["completion"]')" == completed ]] || fail "file back, due run: $out"
[[ "$(sql A "SELECT group_concat(status) FROM cloud_book_files WHERE book_uuid = '$book'")" == uploaded ]] ||
  fail "file back: $(sql A "SELECT status, local_path, last_error FROM cloud_book_files WHERE book_uuid = '$book'")"
BQ_WAIT=1 device B "$intent_manual" "$run_due" >/dev/null
b_path="$(sql B "SELECT path FROM books WHERE uuid = '$book'")"
[[ -n "$b_path" && -f "$WORK/B/data/$b_path" ]] || fail "file back: B does not hold the book's file: '$b_path'"

# Another book whose file went while its upload was refused: removing it
# ends it.
make_text_epub "$WORK/lost.epub" "Lost Harbour" 30
BQ_WAIT=1 device A "import_and_process_books {\"filePaths\":[\"$WORK/lost.epub\"]}" >/dev/null
lost="$(sql A "SELECT uuid FROM books WHERE title = 'Lost Harbour'")"
wait_for_import_scan A
proxy_rules '[{"method":"PUT","path":"/v3/objects/books/","action":"respond","status":507,"body":"full"}]'
device A "$intent_scan" "$run_due" >/dev/null
rm -f "$WORK/A/data/$(sql A "SELECT path FROM books WHERE uuid = '$lost'")"
proxy_rules '[]'
out="$(device A "$intent_manual" "$run_due")"
[[ "$(reply_value "$out" 1 '(r["completion"], r["user_error_code"])')" == "('partial', 'book_file_missing')" ]] ||
  fail "second file gone: $out"
out="$(device A "delete_book {\"bookUuid\":\"$lost\"}" "$intent_manual" "$run_due")"
echo "book removed, Sync now: $(reply_value "$out" 2 '(r["completion"], r["user_error_code"])')"
[[ "$(reply_value "$out" 2 'r["completion"]')" == completed ]] || fail "book removed: $out"
echo PASS
