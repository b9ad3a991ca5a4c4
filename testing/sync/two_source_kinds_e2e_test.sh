#!/usr/bin/env bash
# Two devices on lighttpd WebDAV hold one book as different kinds of source:
# the same bytes imported as plain text (.txt) on A and as Markdown (.md) on
# B, so that each converts it with its own converter and its record of the
# book names that converter's revision. Neither takes the other's
# conversion, and neither answers the other's record with its own: the
# runs of both settle, where each run found the account naming
# the other conversion and sent its record again, the log growing run after
# run. The reading data of both (places, a review, a bookmark, a title)
# still reaches the other, also while A's clock is set back an hour, and
# each device keeps its own conversion. With "legacy", A holds its plain
# text as an older version converted it (the legacy conversion, which
# takes a later one only where it fits its source), and the same holds.
# Needs root for the mount namespace; skipped (77) otherwise.
#   two_source_kinds_e2e_test.sh BQ_INVOKE [legacy]
set -euo pipefail
BQ="$1"
LEGACY="${2:-}"
source "$(dirname "${BASH_SOURCE[0]}")/sync_devices.sh"
[[ -e "$FAKETIME_LIB" ]] || fail "libfaketime is not installed"

place() {
  echo "record_book_reading_location {\"bookUuid\":\"$book\",\"location\":{\"cfi\":\"epubcfi(/6/2!/4/$1)\",\"href\":null,\"chapter_label\":\"One\",\"percentage\":$2}}"
}
# The conversion each device makes of its own source.
own_revision() {
  if [[ "$1" == A ]]; then [[ -n "$LEGACY" ]] && echo v3 || echo txt-v5; else echo markdown-v5; fi
}
# What device $1 shows: the book's title, the places read to (of every
# device), the review, the bookmarks and whether the conversion is its own.
shown_state() {
  sql "$1" "SELECT b.title,
    (SELECT group_concat(last_percentage) FROM (SELECT last_percentage FROM book_reading_positions
      WHERE book_uuid = b.uuid AND deleted_at IS NULL ORDER BY last_percentage)),
    coalesce(s.user_comment, ''),
    (SELECT count(*) FROM book_bookmarks WHERE book_uuid = b.uuid AND deleted_at IS NULL),
    CASE coalesce(r.revision, 'v3') WHEN '$(own_revision "$1")' THEN 'own' ELSE r.revision END
    FROM books b LEFT JOIN book_stats s ON s.book_uuid = b.uuid
    LEFT JOIN text_epub_revisions r ON r.book_uuid = b.uuid WHERE b.uuid = '$book'"
}
shows() { [[ "$(shown_state "$1")" == "$2" ]]; }
# Runs of A and of B, rounds $1 to $2 (each a scheduled run once its work
# is due with $3 set, else a manual one): once settled, no round sends
# anything or asks for anything to be sent again.
rounds_send_nothing() {
  local round name trace_a trace_b
  trace_a="$(sent_trace A)"
  trace_b="$(sent_trace B)"
  for round in $(seq "$1" "$2"); do
    for name in A B; do
      if [[ -n "${3:-}" ]]; then
        scheduled_until_settled "$name" "round $round"
      else
        expect_settled "$name" "round $round"
      fi
    done
    [[ "$(sent_trace A)" == "$trace_a" ]] ||
      fail "round $round: A sent again: $trace_a -> $(sent_trace A)"
    [[ "$(sent_trace B)" == "$trace_b" ]] ||
      fail "round $round: B sent again: $trace_b -> $(sent_trace B)"
  done
}

start_server lighttpd
mkdir -p "$WORK/books-src"
for i in $(seq 40); do echo "Line $i of the tide notes."; done >"$WORK/books-src/Tide-Notes.txt"
cp "$WORK/books-src/Tide-Notes.txt" "$WORK/books-src/Tide-Notes.md"
BQ_WAIT=1 device A "import_and_process_books {\"filePaths\":[\"$WORK/books-src/Tide-Notes.txt\"]}" >/dev/null
BQ_WAIT=1 device B "import_and_process_books {\"filePaths\":[\"$WORK/books-src/Tide-Notes.md\"]}" >/dev/null
book="$(sql A "SELECT uuid FROM books")"
[[ -n "$book" && "$(sql B "SELECT uuid FROM books")" == "$book" ]] ||
  fail "A and B do not hold one book: $book, $(sql B "SELECT uuid FROM books")"
title="$(sql A "SELECT title FROM books WHERE uuid = '$book'")"
# A book without a stored conversion is the legacy one's.
[[ -z "$LEGACY" ]] || sql A "DELETE FROM text_epub_revisions WHERE book_uuid = '$book'"
for name in A B; do
  shows "$name" "$title|||0|own" || fail "$name's own import: $(shown_state "$name")"
done

# Both connect; their runs exchange the book's records and stop, and so do
# the runs the scheduler starts by itself.
connect_webdav A B
wait_for_import_scan A
wait_for_import_scan B
for round in 1 2; do
  expect_settled A "meeting, round $round"
  expect_settled B "meeting, round $round"
done
rounds_send_nothing 1 1 scheduled
rounds_send_nothing 2 4
for name in A B; do
  shows "$name" "$title|||0|own" || fail "met: $name shows $(shown_state "$name")"
done
echo "the two conversions settle: ok"

# Each reads: A reads to a place and reviews the book, B reads to another
# place and bookmarks one. Both come to hold all of it, each its own
# conversion still, and settle again.
device A "$(place 2 0.2)" \
  "set_book_review {\"bookUuid\":\"$book\",\"userRating\":\"good\",\"userComment\":\"calm\"}" >/dev/null
device B "$(place 4 0.4)" \
  "upsert_book_bookmark {\"bookUuid\":\"$book\",\"payload\":{\"cfi\":\"epubcfi(/6/2!/4/6)\",\"chapter_label\":\"One\",\"percentage\":40}}" >/dev/null
read="$title|0.2,0.4|calm|1|own"
expect_settled A "reading"
run_until B "shows B '$read'" "reading"
expect_settled B "reading"
run_until A "shows A '$read'" "reading, A"
expect_settled A "reading, A"
rounds_send_nothing 5 6
echo "the reading data of both crosses: ok"

# A's clock goes back an hour; A reads on and renames the book.
export DEVICE_FAKETIME=-3600
device A "$(place 8 0.6)" \
  "update_metadata {\"bookUuid\":\"$book\",\"newMeta\":{\"title\":\"Tide Notes Again\"}}" >/dev/null
after="Tide Notes Again|0.4,0.6|calm|1|own"
shows A "$after" || fail "A does not show its own changes: $(shown_state A)"
expect_kept_and_settled -3600 "$after"
echo "PASS"
