#!/usr/bin/env bash
# Two devices on lighttpd WebDAV through the fault proxy change the same
# books, and A's run is killed (kill -9) at each step in turn: while it
# lists the heads, sends a book, sends the transaction, replaces its head,
# and B's run while it downloads a book. B changed the same book (its
# title, a bookmark) just before. Then, with no one asking, the runs the
# scheduler starts settle on both: no error shown, nothing waiting, each
# book with its file, A's later title and both devices' notes and
# bookmarks on both, and more rounds send nothing.
# Needs root for the mount namespace; skipped (77) otherwise.
#   killed_runs_shared_books_e2e_test.sh BQ_INVOKE FAULT_SERVER
set -euo pipefail
BQ="$1"
FAULT_SERVER="$2"
source "$(dirname "${BASH_SOURCE[0]}")/sync_devices.sh"

# What device $1 holds: each book's title and whether its file is there,
# the bookmarks and the notes.
shown_state() {
  local uuid path out=""
  for uuid in $(sql "$1" "SELECT uuid FROM books ORDER BY uuid"); do
    path="$(sql "$1" "SELECT path FROM books WHERE uuid = '$uuid'")"
    out+="$(sql "$1" "SELECT title FROM books WHERE uuid = '$uuid'")$([[ -n "$path" && -s "$WORK/$1/data/$path" ]] && echo +file || echo +nofile);"
  done
  echo "$out|$(sql "$1" "SELECT count(*) FROM book_bookmarks WHERE deleted_at IS NULL")|$(sql "$1" "SELECT group_concat(title) FROM (SELECT title FROM notes WHERE deleted_at IS NULL ORDER BY title)")"
}
rename() { echo "update_metadata {\"bookUuid\":\"$1\",\"newMeta\":{\"title\":\"$2\"}}"; }
bookmark() {
  echo "upsert_book_bookmark {\"bookUuid\":\"$1\",\"payload\":{\"cfi\":\"epubcfi(/6/2!/4/$2)\",\"chapter_label\":\"$3\",\"percentage\":30}}"
}

start_server lighttpd
start_proxy
shared="$(import_text_book A "Harbour Lights" 30)"
connect_through_proxy >/dev/null
wait_for_import_scan A
expect_settled A "start"
run_until B "[[ \$(sql B \"SELECT count(*) FROM books\") == 1 ]]" "start"
expect_settled B "start"
writer="$(sql A "SELECT value FROM cloud_sync_state WHERE key LIKE 'cloud.sync.writer.%.id'")"

# Each step: the device whose run is killed, and the request held.
declare -A step_device=([listing]=A [book_upload]=A [log_append]=A [head_replace]=A [download]=B)
declare -A step_rule=(
  [listing]='{"method":"PROPFIND","path":"/v3/heads/","times":1,"hold":true}'
  [book_upload]='{"method":"PUT","path":"/v3/objects/books/","times":1,"hold":true}'
  [log_append]='{"method":"PUT","path":"/v3/transactions/","times":1,"hold":true}'
  [head_replace]="{\"method\":\"PUT\",\"path\":\"/v3/heads/$writer.json\",\"times\":1,\"hold\":true}"
  [download]='{"method":"GET","path":"/v3/objects/books/","times":1,"hold_answer":true}')
mark=6
for step in ${STEPS:-listing book_upload log_append head_replace download}; do
  name="${step_device[$step]}"
  # B changes the shared book and sends it; A then changes it too, writes
  # a note and, for the steps that send or fetch one, imports a book.
  mark=$((mark + 2))
  device B "$(rename "$shared" "Harbour Lights, $step on B")" "$(bookmark "$shared" "$mark" "B $step")" >/dev/null
  expect_settled B "$step, B's change"
  # A's title a second later: of two in one second the greater text stays.
  renamed_at="$(sql B "SELECT updated_at FROM books WHERE uuid = '$shared'")"
  while (($(date +%s) <= renamed_at)); do sleep 0.2; done
  device A "$(rename "$shared" "Harbour Lights, $step on A")" >/dev/null
  note A "Note $step"
  if [[ "$step" == book_upload || "$step" == download ]]; then
    import_text_book A "Book $step" 20 >/dev/null
    wait_for_import_scan A
  fi
  [[ "$step" != download ]] || expect_settled A "$step, sent"
  proxy_rules "[${step_rule[$step]}]"
  kill_when "$name" "$run_due" '[[ "$(held)" == True ]]'
  echo "$step: $name's run killed"
  for round in 1 2 3; do
    scheduled_until_settled A "$step, round $round" 12
    scheduled_until_settled B "$step, round $round" 12
    [[ "$(shown_state A)" == "$(shown_state B)" && "$(shown_state A)" == *"on A"* ]] && break
    expect_settled A "$step, round $round"
    expect_settled B "$step, round $round"
  done
  [[ "$(shown_state A)" == "$(shown_state B)" ]] ||
    fail "$step: the devices differ: A $(shown_state A); B $(shown_state B)"
  [[ "$(shown_state A)" == *"Harbour Lights, $step on A+file;"* && "$(shown_state A)" == *"Note $step"* ]] ||
    fail "$step: A's changes are not kept: $(shown_state A)"
  [[ "$(shown_state A)" != *nofile* ]] || fail "$step: a book without its file: $(shown_state A)"
  trace_a="$(sent_trace A)"
  trace_b="$(sent_trace B)"
  expect_settled A "$step, settled"
  expect_settled B "$step, settled"
  [[ "$(sent_trace A)" == "$trace_a" && "$(sent_trace B)" == "$trace_b" ]] ||
    fail "$step: sent again: A $trace_a -> $(sent_trace A); B $trace_b -> $(sent_trace B)"
  echo "$step: settled: $(shown_state A)"
done
echo PASS
