#!/usr/bin/env bash
# A chapter that is not well-formed XML, in the real program's window, with
# broken-part.epub of make_direction_books.py (three chapters of forty
# paragraphs, the second with a paragraph left open): the turns from the
# first chapter reach the second, which shows the short page that says it
# is damaged (a few lines: the notice, the file's name and the parser's
# report) instead of its forty paragraphs, and go on into the third, whose
# paragraphs read as usual. Screenshots are left in ARTIFACTS.
#   reader_broken_part_window_e2e_test.sh PROGRAM BQ_INVOKE ARTIFACTS
set -euo pipefail

source "$(dirname "$0")/window_opening.sh" broken-part "$@"

python3 "$here/make_direction_books.py" "$WORK/books" || fail "the books could not be made"
import_book "$WORK/books/broken-part.epub"
book=$(sql "SELECT uuid FROM books LIMIT 1")
[[ -n "$book" ]] || fail "the import added no book"
source "$here/part_turns.sh"

run_program
open_book_at 0
shot opened
(($(page_lines opened) >= 6)) || fail "the first chapter shows no paragraphs"
turn_to "$book" 4
wait_until_screen_settles
shot broken
broken=$(page_lines broken)
((broken >= 1 && broken <= 6)) || fail "the broken chapter shows $broken lines, not the short page that reports it"
turn_to "$book" 6
wait_until_screen_settles
shot after
(($(page_lines after) >= 6)) || fail "the chapter after the broken one shows no paragraphs"
stop_program
echo "PASS: the broken chapter reports its fault and the book reads on"
