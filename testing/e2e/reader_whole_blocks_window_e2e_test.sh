#!/usr/bin/env bash
# End to end in the real program: a figure and a table that fit a column,
# begun under a box at the foot of the first page's column
# (make_whole_blocks_books.py), begin the next column whole, at two window
# heights. The engine left the top of the figure's caption at the first
# column's foot with the rest of it in the next column, and the table's
# header and first rows there with its other rows in the next.
# Screenshots are left in ARTIFACTS.
#   reader_whole_blocks_window_e2e_test.sh PROGRAM BQ_INVOKE ARTIFACTS
set -euo pipefail

source "$(dirname "$0")/window_opening.sh" whole-blocks "$@"

python3 "$here/make_whole_blocks_books.py" "$WORK/books"

window_id() { xdotool search --onlyvisible --name . 2>/dev/null | head -1; }
# The count of the pixels of colour RRGGBB in column COLUMN (0 or 1) of
# screenshot NAME of a window W x H: ink NAME W H COLUMN RRGGBB
ink() {
  python3 "$here/page_ink.py" colour "$ARTIFACTS/$SHOT_PREFIX-$1.png" $(($4 * $2 / 2)) 0 $(($2 / 2)) "$3" "$5" |
    python3 -c 'import json, sys; print(json.load(sys.stdin)["count"])'
}
# Why the block of screenshot NAME (W x H), of magenta and cyan, is not
# whole in the second column, printed; nothing when it is.
cut_block() {
  local magenta cyan left
  magenta=$(ink "$1" "$2" "$3" 1 ff00ff)
  cyan=$(ink "$1" "$2" "$3" 1 00ffff)
  left=$(($(ink "$1" "$2" "$3" 0 ff00ff) + $(ink "$1" "$2" "$3" 0 00ffff)))
  ((magenta > 1000 && cyan > 3000 && left == 0)) ||
    echo "the second column has $magenta magenta pixels and $cyan cyan ones, the first $left of them"
}

for book in figure table; do
  run_program "$WORK/books/$book.epub"
  [[ -n "$(reading)" ]] || { shot "$book-failed"; fail "the reader does not show the $book book"; }
  for h in 680 640; do
    after_input -t 10 xdotool windowsize "$(window_id)" 900 "$h" || true
    xdotool mousemove 450 $((h / 2))
    after_input -t 5 xdotool key Home || true
    settled() { shot "$book-$h" && [[ -z "$(cut_block "$book-$h" 900 "$h")" ]]; }
    wait_until 10 settled || true
    why=$(cut_block "$book-$h" 900 "$h")
    [[ -z "$why" ]] || fail "at 900x$h: the $book is cut between the columns ($why)"
    echo "PASS: at 900x$h the $book begins the next column whole"
  done
  stop_program
done
echo "reader whole blocks window: a figure or table that fits a column is not cut between two"
