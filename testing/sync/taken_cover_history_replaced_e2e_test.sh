#!/usr/bin/env bash
# A cover taken from the account that no device can serve any more. A gives
# a book a picture of its own and sends it; B takes it from the account,
# but the picture is gone from the server before B downloads it, and A is
# not used again. The server's folder is then put back from a copy taken
# before the picture was chosen: B finds the account's history replaced and
# starts its receipts afresh, and the account names the book's drawn cover
# again. B takes the account's cover and holds nothing back, where it kept
# the picture it could neither download nor send as its choice for good,
# its cover transfer failing in every run while every run said completed.
# Through lighttpd's WebDAV. Needs root for the mount namespace; skipped (77)
# otherwise.
#   taken_cover_history_replaced_e2e_test.sh BQ_INVOKE
set -euo pipefail
BQ="$1"
source "$(dirname "${BASH_SOURCE[0]}")/sync_devices.sh"

selection() { sql "$1" "SELECT selection_json FROM book_cover_selections WHERE book_uuid = '$book'"; }
receipt() {
  sql "$1" "SELECT pending || ' ' || coalesce(last_error, '-') FROM cloud_book_cover_receipts WHERE book_uuid = '$book'"
}

start_server lighttpd
root="$WORK/server-lighttpd/root"
connect_webdav A B
book="$(import_text_book A "Tide Tables" 20)"
wait_for_import_scan A
for name in A B A B; do run_until_completed "$name" >/dev/null; done
drawn="$(selection A)"
[[ "$drawn" == *'"mode":"generated"'* && "$(selection B)" == "$drawn" ]] ||
  fail "the drawn cover is not shared: A $drawn, B $(selection B)"
stop_server
cp -a "$root" "$WORK/copy"
start_server lighttpd "$server_port"

rsvg-convert -w 20 -h 30 -o "$WORK/picture.png" <(printf '%s' \
  '<svg xmlns="http://www.w3.org/2000/svg" width="20" height="30"><rect width="20" height="30" fill="teal"/></svg>')
device A "update_metadata {\"bookUuid\":\"$book\",\"newMeta\":{\"title\":\"Tide Tables\",\"cover_path\":\"$WORK/picture.png\"}}" >/dev/null
run_until_completed A >/dev/null
picture="$(selection A)"
[[ "$picture" == *'"source":"manual"'* ]] || fail "A's picture is not its choice: $picture"
[[ "$(receipt A)" == "0 -" ]] || fail "A did not send its picture: $(receipt A)"
rm -rf "$root/Brindlequay/v3/objects/covers"
run_until_completed B >/dev/null
[[ "$(selection B)" == "$picture" ]] || fail "B did not take A's picture: $(selection B)"
[[ "$(sql B "SELECT local_applied FROM book_cover_selections WHERE book_uuid = '$book'")" == 0 ]] ||
  fail "B downloaded a picture that is not on the server"

stop_server
rm -rf "${root:?}"/*
cp -a "$WORK/copy/." "$root/"
start_server lighttpd "$server_port"
# With --wait, each run also waits for the covers it queued to be drawn.
for _ in 1 2 3; do BQ_WAIT=1 run_until_completed B >/dev/null; done
[[ "$(selection B)" == "$drawn" ]] ||
  fail "B keeps a cover the account no longer carries: $(selection B), the account $drawn"
[[ "$(receipt B)" == "0 -" ]] || fail "B holds its cover back: $(receipt B)"
[[ "$(sql B "SELECT local_applied || ' ' || cover_source_type FROM book_cover_selections s JOIN books b ON b.uuid = s.book_uuid WHERE s.book_uuid = '$book'")" == "1 generated" ]] ||
  fail "B does not show the account's cover"
expect_cover_drawn B "$book" "after the folder was put back"
echo "a cover no device serves gives way to the account's: B $(selection B)"
echo PASS
