#!/usr/bin/env bash
# Two devices on lighttpd WebDAV share a plain-text book that A converted
# with the converter's earlier revision (as an older build did). A's clock
# is set back an hour (libfaketime) and A converts the book again with the
# current revision: the account's record of the book then names the
# earlier one and is later than anything A sends. A's record goes out past
# it and both devices end with the current conversion, where each run of A
# found the account's record naming another conversion, sent its own again
# and lost again, run after run. Sync settles while A's clock stays back:
# more runs send nothing, ask for nothing to be sent again and leave
# nothing waiting. The same when the account's record then names another
# converter's revision, which A neither takes nor answers.
# Needs root for the mount namespace; skipped (77) otherwise.
#   clock_set_back_conversion_e2e_test.sh BQ_INVOKE
set -euo pipefail
BQ="$1"
source "$(dirname "${BASH_SOURCE[0]}")/sync_devices.sh"
[[ -e "$FAKETIME_LIB" ]] || fail "libfaketime is not installed"

# What device $1 shows: the book's title and the revision of its conversion.
shown_state() {
  sql "$1" "SELECT b.title, coalesce(r.revision, 'v3') FROM books b
    LEFT JOIN text_epub_revisions r ON r.book_uuid = b.uuid WHERE b.uuid = '$book'"
}
shows() { [[ "$(shown_state "$1")" == "$2" ]]; }

start_server lighttpd
mkdir -p "$WORK/books-src"
for i in $(seq 40); do echo "Line $i of the tide notes."; done >"$WORK/books-src/Tide-Notes.txt"
BQ_WAIT=1 device A "import_and_process_books {\"filePaths\":[\"$WORK/books-src/Tide-Notes.txt\"]}" >/dev/null
book="$(sql A "SELECT uuid FROM books")"
[[ -n "$book" ]] || fail "A did not import the text book"
# As an older build converted it.
sql A "UPDATE text_epub_revisions SET revision = 'txt-v4' WHERE book_uuid = '$book'"
title="$(sql A "SELECT title FROM books WHERE uuid = '$book'")"
before="$title|txt-v4"
shows A "$before" || fail "A does not hold the earlier conversion: $(shown_state A)"
connect_webdav A B
wait_for_import_scan A
expect_settled A "before"
BQ_WAIT=1 run_until B "shows B '$before'" "before"
expect_settled B "before"
echo "before the clock went back: ok"

# A's clock goes back an hour; A converts the book again.
export DEVICE_FAKETIME=-3600
BQ_WAIT=1 device A "upgrade_text_epub_schema {\"bookUuid\":\"$book\"}" >/dev/null
after="$title|txt-v5"
shows A "$after" || fail "A did not convert the book again: $(shown_state A)"
expect_kept_and_settled -3600 "$after"

# A third device, C, holds the same text as Markdown (the same bytes in a
# file named .md, which the Markdown converter converts): its record of the
# book names that converter's revision. C sends it and is away. A, its
# clock still back, keeps its plain-text conversion and leaves C's record
# standing, as C would leave A's: more runs of A send nothing, where each
# found the account naming the other conversion and sent its record again.
unset DEVICE_FAKETIME
cp "$WORK/books-src/Tide-Notes.txt" "$WORK/books-src/Tide-Notes.md"
BQ_WAIT=1 device C "import_and_process_books {\"filePaths\":[\"$WORK/books-src/Tide-Notes.md\"]}" >/dev/null
shows C "$title|markdown-v5" || fail "C does not hold the book as Markdown: $(shown_state C)"
connect_webdav C
wait_for_import_scan C
expect_settled C "C's record"
for round in 1 2; do
  DEVICE_FAKETIME=-3600 expect_settled A "C's record, taking it in $round" -3600
done
trace_a="$(sent_trace A)"
for round in 1 2 3; do
  DEVICE_FAKETIME=-3600 expect_settled A "C's record, round $round" -3600
  [[ "$(sent_trace A)" == "$trace_a" ]] ||
    fail "round $round: A sent again: $trace_a -> $(sent_trace A)"
done
shows A "$after" || fail "A did not keep its conversion: $(shown_state A)"
echo "the other converter's record left standing: ok"
expect_kept_and_settled -3600 "$after"
echo "PASS"
