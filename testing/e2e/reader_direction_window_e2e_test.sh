#!/usr/bin/env bash
# Writing directions in the real program's window, with the books of
# make_direction_books.py:
# - title-rtl.epub, whose title "Hello, World!" and author declare
#   dir="rtl": the title is set right to left ("!Hello, World", its ink
#   against the right end of its box) under its cover in the library grid,
#   in the details sheet and in the reader's top bar (all started at the
#   left before);
# - content-rtl.epub, an English package that leaves its page progression
#   out over a document that declares dir="rtl" on html: the book pages
#   right to left, Left turns to the next page (it did nothing before).
# Screenshots are left in ARTIFACTS.
#   reader_direction_window_e2e_test.sh PROGRAM BQ_INVOKE ARTIFACTS
set -euo pipefail

source "$(dirname "$0")/window_opening.sh" direction "$1" "$2" "$3" compare

python3 "$here/make_direction_books.py" "$WORK/books" || fail "the books could not be made"
import_book "$WORK/books/title-rtl.epub"
[[ "$(sql "SELECT title_direction || '/' || author_direction FROM books")" == "rtl/rtl" ]] ||
  fail "the book's declared directions were not kept: $(sql "SELECT title_direction, author_direction FROM books")"
# Whether the dark ink of SHOT's region X Y W H starts at LEFT or later and
# ends at RIGHT or later.
ink_from() {
  local measured
  measured=$(python3 "$here/page_ink.py" box "$ARTIFACTS/$SHOT_PREFIX-$1.png" $2 $3 $4 $5)
  python3 - "$measured" "$6" "$7" <<'CHECK' || { echo "$1: ink $measured" >&2; return 1; }
import json, sys
box, left, right = json.loads(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
sys.exit(0 if box and box["left"] >= left and box["right"] >= right else 1)
CHECK
}

run_program
xdotool mousemove 31 190 click 1
wait_until_screen_settles
shot grid
# The card's title line, left of its menu button.
ink_from grid 89 405 110 20 100 185 || fail "the title under the cover is not set right to left"
after_input xdotool mousemove 160 290 click 1 || fail "the cover opened no detail sheet"
shot sheet
ink_from sheet 622 72 275 28 700 880 || fail "the title in the details sheet is not set right to left"
open_by xdotool mousemove 665 148 click 1
# The top bar shows while the pointer moves over it, away from the title
# (whose tooltip would cover the bar).
xdotool mousemove 450 340
after_input -t 5 xdotool mousemove 600 40 || true
shot reader
ink_from reader 170 8 270 24 300 420 || fail "the title in the reader's top bar is not set right to left"
stop_program

run_program "$WORK/books/content-rtl.epub"
shot content-first
after_input xdotool key Left || true
shot content-turned
difference=$(compare -metric AE "$ARTIFACTS/$SHOT_PREFIX-content-first.png" "$ARTIFACTS/$SHOT_PREFIX-content-turned.png" null: 2>&1 || true)
((${difference%% *} > 1000)) || fail "Left did not turn the page of the right-to-left document ($difference pixels changed)"
stop_program
echo "PASS: declared directions are honoured in the library, the reader and the paging"
