#!/usr/bin/env bash
# Three devices share a book through lighttpd. A gives it a picture of its
# own and sends it; C takes the picture, deletes the book and sends the
# deletion; B, which has not run since, highlights the book. B's next run
# reads A's picture and C's deletion in one load, keeps the book for its
# highlight and sends it again with the drawn cover it held. The book comes
# back to C, and every device ends on A's picture, where B and C kept the
# drawn cover for good (their view of the account had let the picture go
# with the deletion) and A, whose view still held it, never sent it again.
# Needs root for the mount namespace; skipped (77) otherwise.
#   cover_kept_past_deletion_e2e_test.sh BQ_INVOKE
set -euo pipefail
BQ="$1"
source "$(dirname "${BASH_SOURCE[0]}")/sync_devices.sh"

selection() { sql "$1" "SELECT coalesce(selection_json, '-') FROM books b LEFT JOIN book_cover_selections s ON s.book_uuid = b.uuid WHERE b.uuid = '$book'"; }
runs() {
  local name
  for name in "$@"; do BQ_WAIT=1 run_until_completed "$name" >/dev/null; done
}

start_server lighttpd
connect_webdav A B C
book="$(import_text_book A "Slipway Charts" 20)"
wait_for_import_scan A
runs A B C A
drawn="$(selection A)"
[[ "$drawn" == *'"mode":"generated"'* && "$(selection B)" == "$drawn" && "$(selection C)" == "$drawn" ]] ||
  fail "the drawn cover is not shared: A $drawn, B $(selection B), C $(selection C)"

rsvg-convert -w 20 -h 30 -o "$WORK/picture.png" <(printf '%s' \
  '<svg xmlns="http://www.w3.org/2000/svg" width="20" height="30"><rect width="20" height="30" fill="teal"/></svg>')
device A "update_metadata {\"bookUuid\":\"$book\",\"newMeta\":{\"title\":\"Slipway Charts\",\"cover_path\":\"$WORK/picture.png\"}}" >/dev/null
runs A C
picture="$(selection A)"
[[ "$picture" == *'"source":"manual"'* && "$(selection C)" == "$picture" ]] ||
  fail "C did not take A's picture: A $picture, C $(selection C)"
device C "delete_book {\"bookUuid\":\"$book\"}" >/dev/null
runs C
[[ "$(sql C "SELECT count(*) FROM books WHERE uuid = '$book'")" == 0 ]] || fail "C kept the book it deleted"

device B "apply_book_highlight_appearance {\"bookUuid\":\"$book\",\"matchingCfiRanges\":[],\"payload\":{\"cfi_range\":\"epubcfi(/6/4!/4/2,/1:0,/1:9)\",\"text\":\"late mark\",\"color\":\"yellow\",\"source_type\":\"reader\"}}" >/dev/null
runs B
[[ "$(sql B "SELECT count(*) FROM books WHERE uuid = '$book'")" == 1 ]] ||
  fail "B did not keep the book it highlighted after the deletion"

for _ in 1 2 3 4; do
  [[ "$(selection A)" == "$picture" && "$(selection B)" == "$picture" &&
    "$(selection C)" == "$picture" ]] && break
  runs A B C
done
for name in A B C; do
  [[ "$(selection "$name")" == "$picture" ]] ||
    fail "$name ends on $(selection "$name"), A's picture is $picture"
done
runs A B C
for name in A B C; do
  [[ "$(sql "$name" "SELECT local_applied FROM book_cover_selections WHERE book_uuid = '$book'")" == 1 ]] ||
    fail "$name did not download A's picture"
  expect_cover_drawn "$name" "$book" "on the book kept past its deletion"
done
echo "a book kept past its deletion ends on A's picture on every device"
echo PASS
