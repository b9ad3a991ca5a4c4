#!/usr/bin/env bash
# Drives the real program's front end in the real web engine: three books
# handed over on the command line are imported and appear in the library
# grid with their covers; one is deleted through its menu, the other two are selected
# together, moved to a new folder and deleted together; a book and another
# file are dropped on the window, and the book is imported. Screenshots land in
# $BQ_E2E_SHOTS (default: a folder in the test's temporary directory, kept
# when the test fails).
# Needs a display; starts Xvfb when there is none.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/driver_opening.sh"

# Small books made here: plain-text files with two chapters each.
books=()
for title in 'Harbour Notes' 'Tide Tables' 'Evening Boats'; do
  book="$dir/$title.txt"
  printf 'Chapter 1\n\nThe tide came in slowly over the stones of %s.\n\nChapter 2\n\nBy evening the boats were home.\n' "$title" >"$book"
  books+=("$book")
done

# Dropped on the window at the end: a book and a file that is not one.
mkdir -p "$dir/drop"
printf 'Chapter 1\n\nThe night ferry crossed the harbour.\n' >"$dir/drop/Night Ferry.txt"
printf 'not a book\n' >"$dir/drop/notes.docx"

log="$dir/log"
status=0
timeout 90 "$driver" --data-dir "$dir/app" --cache-dir "$dir/cache" --config-dir "$dir/config" \
  --shots "$shots" --drop "$dir/drop/Night Ferry.txt" --drop "$dir/drop/notes.docx" "${books[@]}" >"$log" 2>&1 ||
  status=$?
if [[ $status -ne 0 ]]; then
  keep=1
  cat "$log"
  echo "screenshots and log kept in $dir"
  exit 1
fi
grep -E '^\[e2e\]' "$log"
for shot in 00-reading-home 01-library-with-books 01a-library-covers 02-confirm-delete 03-two-selected 04-in-folder \
  05-confirm-bulk-delete 06-folder-empty 07-dropped; do
  [[ -s "$shots/$shot.png" ]] || { keep=1; echo "missing screenshot $shot"; exit 1; }
done
echo ok
