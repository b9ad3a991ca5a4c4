#!/usr/bin/env bash
# Two devices share a book with a highlight through lighttpd. A deletes the
# book and sends the deletion; B, before its next run, highlights the book
# again. B's run keeps the book with the later highlight and publishes it
# again; the first highlight, which A held when it deleted the book, goes on
# both. A gets the book back with its file and the later highlight. A
# deletion that nothing outlives still applies: A deletes the book again
# and it leaves both devices. The same again on a second book with B's
# clock ten minutes behind A's (libfaketime): B's file of the book it keeps
# is dated by B's clock before A's deletion, and still comes back to A.
# Needs root for the mount namespace; skipped (77) otherwise.
set -euo pipefail
BQ="$1"
source "$(dirname "${BASH_SOURCE[0]}")/sync_devices.sh"
[[ -e "$FAKETIME_LIB" ]] || fail "libfaketime is not installed"

# B's clock is `skew` seconds off in every step of B (none at first).
skew=""
on() {
  local name="$1"
  shift
  if [[ "$name" == B ]]; then DEVICE_FAKETIME="$skew" device B "$@"; else device "$name" "$@"; fi
}
# Runs every named device once, in order, each until its run completes.
runs() {
  local name
  for name in "$@"; do
    if [[ "$name" == B ]]; then
      DEVICE_FAKETIME="$skew" BQ_WAIT=1 run_until_completed B "${skew:-0}" >/dev/null
    else
      BQ_WAIT=1 run_until_completed "$name" >/dev/null
    fi
  done
}
highlight_call() {
  echo "apply_book_highlight_appearance {\"bookUuid\":\"$book\",\"matchingCfiRanges\":[],\"payload\":{\"cfi_range\":\"$2\",\"text\":\"$1\",\"color\":\"yellow\",\"source_type\":\"reader\"}}"
}
# The book on device $1 as "books: N | highlight texts, sorted".
holding() {
  sql "$1" "SELECT (SELECT count(*) FROM books WHERE uuid = '$book') || ' | ' || (SELECT coalesce(group_concat(text, ','), '-') FROM (SELECT text FROM book_highlights WHERE book_uuid = '$book' AND deleted_at IS NULL ORDER BY text))"
}
stored_file() { echo "$WORK/$1/data/$(sql "$1" "SELECT path FROM books WHERE uuid = '$book'")"; }

start_server lighttpd
connect_webdav A B
src="$WORK/books-src"
mkdir -p "$src"

# One book through the deletion and the highlight that outlives it: a book
# $1 titled $2, with B's clock as `skew` says.
kept_book() {
  local clocks="equal clocks"
  [[ -z "$skew" ]] || clocks="B's clock $skew s off"
  make_text_epub "$src/$1.epub" "$2" 40
  BQ_WAIT=1 on A "import_and_process_books {\"filePaths\":[\"$src/$1.epub\"]}" >/dev/null
  book="$(sql A "SELECT uuid FROM books WHERE title = '$2'")"
  [[ -n "$book" ]] || fail "A did not import the book"
  on A "$(highlight_call 'first mark' 'epubcfi(/6/4!/4/2,/1:0,/1:9)')" >/dev/null
  wait_for_import_scan A
  runs A B
  [[ "$(holding B)" == "1 | first mark" ]] || fail "B holds $(holding B) before the deletion"

  # A deletes the book; B, not yet told, highlights it again.
  on A "delete_book {\"bookUuid\":\"$book\"}" >/dev/null
  runs A
  [[ "$(holding A)" == "0 | -" ]] || fail "A kept the deleted book: $(holding A)"
  on B "$(highlight_call 'later mark' 'epubcfi(/6/4!/4/4,/1:0,/1:9)')" >/dev/null
  runs B
  [[ "$(holding B)" == "1 | later mark" ]] || fail "B holds $(holding B) after the deletion"
  [[ -f "$(stored_file B)" ]] || fail "B lost the book's file"
  for _ in 1 2 3 4 5; do
    [[ "$(holding A)" == "1 | later mark" && -f "$(stored_file A)" ]] && break
    runs A B
  done
  [[ "$(holding A)" == "1 | later mark" ]] || fail "A holds $(holding A) after B kept the book"
  [[ -f "$(stored_file A)" ]] || fail "A got the book back without its file"
  cmp -s "$(stored_file A)" "$(stored_file B)" || fail "A's file of the book is not B's"
  echo "$clocks: a highlight made after the deletion keeps the book, its file and the highlight on A and B"

  # A deletes it again; nothing outlives this deletion, and the book leaves both.
  on A "delete_book {\"bookUuid\":\"$book\"}" >/dev/null
  runs A B A
  for name in A B; do
    [[ "$(holding "$name")" == "0 | -" ]] || fail "$name holds $(holding "$name") after the second deletion"
  done
  echo "$clocks: a deletion that nothing outlives applies on A and B"
}

kept_book harbour "Harbour Lights"
skew=-600
kept_book lantern "Lantern Quay"
echo "PASS"
