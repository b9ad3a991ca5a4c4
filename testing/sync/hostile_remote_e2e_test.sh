#!/usr/bin/env bash
# Two devices synchronised through lighttpd with bq-invoke, and the remote
# folder tampered with between their runs as a broken or hostile peer (or a
# user tidying the folder) would: head documents that are not JSON, cut
# short or empty, junk keys by the thousand, and the shared book's object
# overwritten with other bytes. Every run goes on for the rest: B's runs
# complete or name the book they could not fetch, nothing is installed from
# the wrong bytes, nothing is written outside the devices' folders, and once
# the object holds its bytes again the book and its highlight arrive.
# Needs root for the mount namespace; skipped (77) otherwise.
set -euo pipefail
BQ="$1"
source "$(dirname "${BASH_SOURCE[0]}")/sync_devices.sh"

# One manual run of device $1; prints "completion|message" of its reply.
run_once() {
  local out
  out="$(device "$1" "$intent_manual" "$run_due")"
  reply_value "$out" 1 'str(r.get("completion")) + "|" + (r.get("user_message_en") or "") if isinstance(r, dict) else r'
}
run_completed() {
  local got
  got="$(run_once "$1")"
  echo "$1 run: $got"
  [[ "$got" == completed\|* ]] || fail "$1's run did not complete: $got"
}

start_server lighttpd
v3="$WORK/server-lighttpd/root/Brindlequay/v3"
connect_webdav A B
mkdir -p "$WORK/books-src"
make_text_epub "$WORK/books-src/tides.epub" "Quay Tides" 30
BQ_WAIT=1 device A "import_and_process_books {\"filePaths\":[\"$WORK/books-src/tides.epub\"]}" >/dev/null
book="$(sql A "SELECT uuid FROM books")"
[[ -n "$book" ]] || fail "A did not import the book"
device A "apply_book_highlight_appearance {\"bookUuid\":\"$book\",\"matchingCfiRanges\":[],\"payload\":{\"cfi_range\":\"epubcfi(/6/4!/4/2,/1:0,/1:9)\",\"text\":\"tide mark\",\"color\":\"yellow\",\"source_type\":\"reader\"}}" >/dev/null
scan_at="$(sql A "SELECT coalesce(max(earliest_at), 0) FROM cloud_sync_intents WHERE status = 'pending' AND requires_scan = 1")"
while (($(date +%s) <= scan_at)); do sleep 1; done
run_completed A
object="$v3/objects/books/$(sha256sum "$WORK/A/data/$(sql A "SELECT path FROM books")" | cut -d' ' -f1)"
[[ -f "$object" ]] || fail "A did not upload the book to $object"

# Junk beside A's log: heads of no writer, names of other shapes, and 2000
# junk keys among the transactions.
printf 'not json at all' >"$v3/heads/junk.json"
printf '{"format":"brindlequay.cloud.v3.head",' >"$v3/heads/cut.json"
: >"$v3/heads/empty.json"
printf 'hello' >"$v3/heads/README"
mkdir -p "$v3/transactions/junk-keys"
for i in $(seq 2000); do printf '[]' >"$v3/transactions/junk-keys/$i.json"; done
# The book's object holds other bytes (of another length).
cp "$object" "$WORK/object.kept"
printf 'PK\003\004 other bytes entirely' >"$object"

got="$(BQ_WAIT=1 run_once B)"
echo "B run over the junk and the damaged book: $got"
[[ "$got" != failed\|* ]] || fail "B's run failed: $got"
[[ "$got" == *"Quay Tides"* ]] || fail "B's run does not name the book it could not fetch: $got"
[[ "$(sql B "SELECT count(*) FROM books WHERE uuid = '$book'")" == 0 ]] ||
  fail "B installed the book from the wrong bytes"
[[ "$(sql B "SELECT count(*) FROM cloud_book_buffer WHERE book_uuid = '$book' AND last_error LIKE '%sha256 mismatch%'")" == 1 ]] ||
  fail "B's task for the book does not say why: $(sql B "SELECT status, last_error FROM cloud_book_buffer")"
# A still runs, and says nothing of the junk.
run_completed A

# The object holds its bytes again: B's next runs fetch the book and apply
# its highlight.
cp "$WORK/object.kept" "$object"
# lighttpd may answer from the file's size it noted before, for a second.
served_whole() {
  [[ "$(curl -sf -u reader:bq-secret "$server_url/${object#"$WORK/server-lighttpd/root/"}" | sha256sum | cut -d' ' -f1)" == "$(basename "$object")" ]]
}
wait_until 30 served_whole || fail "the server did not serve the restored object within 30 s"
sql B "UPDATE cloud_book_buffer SET next_attempt_at = 0"
got="$(BQ_WAIT=1 run_once B)"
echo "B run: $got"
[[ "$got" == completed\|* ]] ||
  fail "B's run did not complete: $got; $(sql B "SELECT status, attempt_count, next_attempt_at, last_error FROM cloud_book_buffer")"
[[ "$(sql B "SELECT count(*) FROM books WHERE uuid = '$book'")" == 1 ]] ||
  fail "the book did not reach B: $(sql B "SELECT status, last_error FROM cloud_book_buffer")"
run_completed B
[[ "$(sql B "SELECT group_concat(text) FROM book_highlights WHERE book_uuid = '$book' AND deleted_at IS NULL")" == "tide mark" ]] ||
  fail "the highlight did not reach B"
# Nothing went anywhere but the devices' and the server's folders.
strays="$(find "$WORK" -mindepth 1 -maxdepth 1 ! -name A ! -name B ! -name C ! -name server-lighttpd \
  ! -name books-src ! -name object.kept ! -name step.sh)"
[[ -z "$strays" ]] || fail "written outside the devices' folders: $strays"
echo PASS
