#!/usr/bin/env bash
# A book's box of fixed position in the real program's window
# (make_fixed_box_books.py): in the pages of a reflowing chapter the red band
# is shown once, on the first spread, and no later spread shows it (the
# pages are one document laid out in columns, and a band as wide as the
# window stood over the text of every page of its chapter); a fixed-layout page
# keeps its blue box of fixed position. Screenshots are left in ARTIFACTS.
#   reader_layout_fixed_box_window_e2e_test.sh PROGRAM ARTIFACTS
set -euo pipefail

source "$(dirname "$0")/window_program_opening.sh" "$1" "$2" Xvfb xdotool import convert dbus-run-session python3

python3 "$here/make_fixed_box_books.py" "$WORK/books" || fail "the books could not be made"
# Whether colour RRGGBB covers more than a few pixels of the window (900 x
# 680) in screenshot IMAGE: shows IMAGE RRGGBB
shows() { python3 -c 'import json, sys; sys.exit(0 if json.loads(sys.argv[1])["count"] > 400 else 1)' "$(python3 "$here/page_ink.py" colour "$1" 0 0 900 680 "$2")"; }

run_program "$WORK/books/fixedbox.epub"
xdotool mousemove 450 340
for spread in 1 2 3; do
  shot="$ARTIFACTS/fixed-box-$spread.png"
  import -window root "$shot"
  if ((spread == 1)); then
    shows "$shot" ff0000 || fail "the box of fixed position is not shown on the first spread"
  else
    shows "$shot" ff0000 && fail "spread $spread shows the box of fixed position over its text"
  fi
  echo "PASS: spread $spread shows the box of fixed position $( ((spread == 1)) && echo once || echo no more)"
  ((spread == 3)) || after_input xdotool key Right || fail "the page did not turn from spread $spread"
done
stop_program

run_program "$WORK/books/fixedpage.epub"
shot="$ARTIFACTS/fixed-page.png"
import -window root "$shot"
shows "$shot" 0000ff || fail "the fixed-layout page lost its box of fixed position"
echo "PASS: a box of fixed position is shown once in reflowing pages and kept on a fixed page"
