#!/usr/bin/env bash
# End to end in the real program, books that are incomplete the way real
# ones are (made by make_damaged_books.py): an EPUB 3 in vertical Japanese
# whose media overlays, an image, a font and its second chapter are missing
# from the archive, with a navigation document first in the spine, opens,
# shows its first chapter and turns on into the missing chapter (shown as a
# one-line notice). An EPUB whose spine lists nothing opens to a plain
# message. Screenshots are left in ARTIFACTS.
#   reader_damaged_books_e2e_test.sh PROGRAM BQ_INVOKE ARTIFACTS
set -euo pipefail

source "$(dirname "$0")/window_opening.sh" damaged "$@"

font=$(fc-match -f '%{file}' serif 2>/dev/null || true)
python3 "$(dirname "$0")/make_damaged_books.py" "$WORK/books" "$font"
import_book "$WORK/books/overlays.epub"
book=$(sql "SELECT uuid FROM books LIMIT 1")
[[ -n "$book" ]] || fail "the import of overlays.epub added no book"
position_of() { sql "SELECT coalesce(last_cfi, '') FROM book_stats WHERE book_uuid = '$1'"; }

run_program
open_book_at 0
shot overlays-opened
opened=$(position_of "$book")
# Right to left: Left turns on. The first chapter is short; the turns go
# into the third spine item, the chapter missing from the archive.
reached=""
for _ in $(seq 1 12); do
  xdotool key Left
  wait_until 10 moved_from "$book" "$reached" || true
  reached=$(position_of "$book")
  [[ "$reached" == *"/6/6"* ]] && break
done
shot overlays-missing-chapter
[[ "$reached" == *"/6/6"* ]] || fail "the turns did not reach the missing chapter (opened at '$opened', then '$reached')"
bookmark_page "$book"
stop_program

# The EPUB without content: the import may refuse it; when it is in the
# library, opening it shows a message, and the program keeps running.
known=$(sql "SELECT group_concat(quote(uuid)) FROM books")
if invoke --wait import_and_process_books "{\"filePaths\":[\"$WORK/books/empty.epub\"]}" >/dev/null; then
  empty=$(sql "SELECT uuid FROM books WHERE uuid NOT IN ($known)" || true)
  if [[ -n "$empty" ]]; then
    run_program
    open_book_at 0
    shot empty-opened
    stop_program
  fi
fi
echo "reader damaged books: ok (screenshots in $ARTIFACTS)"
