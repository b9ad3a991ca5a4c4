#!/usr/bin/env bash
# Two devices on lighttpd WebDAV meet what people do to a shared library
# and its server, and settle by themselves each time: both hold the book
# with its file and the note, the runs the scheduler starts complete with
# no error shown and nothing waiting, and more rounds send nothing.
# - Both devices delete the same book and import its file again, each
#   before it has seen what the other did.
# - The sync folder on the server is renamed (moved aside by hand): the
#   devices find the account empty, send what they hold again, and agree.
# - A device's head on the server is put back to an earlier copy (a backup
#   restored over it) after it sent a note: the note still reaches the
#   other device.
# Needs root for the mount namespace; skipped (77) otherwise.
#   reimport_and_server_changes_e2e_test.sh BQ_INVOKE
set -euo pipefail
BQ="$1"
source "$(dirname "${BASH_SOURCE[0]}")/sync_devices.sh"

# What device $1 holds: the book's title with whether its file is there,
# and the live notes.
shown_state() {
  local path
  path="$(sql "$1" "SELECT path FROM books WHERE uuid = '$book'")"
  echo "$(sql "$1" "SELECT group_concat(title) FROM books")|$([[ -n "$path" && -s "$WORK/$1/data/$path" ]] && echo file)|$(sql "$1" "SELECT group_concat(title) FROM (SELECT title FROM notes WHERE deleted_at IS NULL ORDER BY title)")"
}
# Scheduled runs of both settle, both show $1, and three more rounds send
# nothing.
settles_showing() {
  local what="$2" round trace_a trace_b
  for round in 1 2 3; do
    scheduled_until_settled A "$what" 12
    scheduled_until_settled B "$what" 12
    [[ "$(shown_state A)" == "$1" && "$(shown_state B)" == "$1" ]] && break
    expect_settled A "$what, round $round"
    expect_settled B "$what, round $round"
  done
  for name in A B; do
    [[ "$(shown_state "$name")" == "$1" ]] || fail "$what: $name shows $(shown_state "$name")"
  done
  trace_a="$(sent_trace A)"
  trace_b="$(sent_trace B)"
  for round in 1 2 3; do
    expect_settled A "$what, settled, round $round"
    expect_settled B "$what, settled, round $round"
    [[ "$(sent_trace A)" == "$trace_a" ]] || fail "$what: A sent again: $trace_a -> $(sent_trace A)"
    [[ "$(sent_trace B)" == "$trace_b" ]] || fail "$what: B sent again: $trace_b -> $(sent_trace B)"
  done
  echo "$what: ok"
}

start_server lighttpd
book="$(import_text_book A "Harbour Lights" 30)"
file="$WORK/books-src/Harbour-Lights.epub"
connect_webdav A B
wait_for_import_scan A
note A "Tide table"
expected="Harbour Lights|file|Tide table"
settles_showing "$expected" "start"

# Each deletes the book and imports its file again before it has seen the
# other's deletion.
device A "delete_book {\"bookUuid\":\"$book\"}" >/dev/null
device B "delete_book {\"bookUuid\":\"$book\"}" >/dev/null
manual_run A >/dev/null
BQ_WAIT=1 device A "import_and_process_books {\"filePaths\":[\"$file\"]}" >/dev/null
BQ_WAIT=1 device B "import_and_process_books {\"filePaths\":[\"$file\"]}" >/dev/null
[[ "$(sql A "SELECT uuid FROM books")" == "$book" && "$(sql B "SELECT uuid FROM books")" == "$book" ]] ||
  fail "the imports made other books: $(sql A "SELECT uuid FROM books") / $(sql B "SELECT uuid FROM books")"
wait_for_import_scan A
wait_for_import_scan B
settles_showing "$expected" "deleted and imported again on both"
objects="$WORK/server-lighttpd/root/Brindlequay/v3/objects/books"
[[ "$(find "$objects" -type f | wc -l)" == 1 ]] ||
  fail "the server holds $(find "$objects" -type f | wc -l) objects of the book"

# The sync folder is moved aside on the server.
mv "$WORK/server-lighttpd/root/Brindlequay" "$WORK/server-lighttpd/root/Brindlequay-moved"
settles_showing "$expected" "the folder moved aside"
[[ "$(find "$objects" -type f | wc -l)" == 1 ]] ||
  fail "the folder moved aside: the server holds $(find "$objects" -type f 2>/dev/null | wc -l) objects of the book"

# A's head is put back to the copy it had before A sent another note.
writer="$(sql A "SELECT value FROM cloud_sync_state WHERE key LIKE 'cloud.sync.writer.%.id'")"
head_file="$WORK/server-lighttpd/root/Brindlequay/v3/heads/$writer.json"
[[ -f "$head_file" ]] || fail "A's head is not on the server"
cp "$head_file" "$WORK/head-before"
note A "Slack water"
expect_settled A "the head put back, sent"
cmp -s "$head_file" "$WORK/head-before" && fail "A's head did not change with its note"
cp "$WORK/head-before" "$head_file"
settles_showing "Harbour Lights|file|Slack water,Tide table" "the head put back"
echo PASS
