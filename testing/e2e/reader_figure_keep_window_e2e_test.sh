#!/usr/bin/env bash
# End to end in the real program: a figure whose picture fits under a box
# at the foot of the first page's column but whose caption does not
# (make_figure_caption_book.py) begins the next column whole, its caption
# under its picture, at two window heights; the engine left the caption's
# top at the first column's foot and the rest of it in the next column.
# Screenshots are left in ARTIFACTS.
#   reader_figure_keep_window_e2e_test.sh PROGRAM BQ_INVOKE ARTIFACTS
set -euo pipefail

source "$(dirname "$0")/window_opening.sh" figure-keep "$@"

python3 "$here/make_figure_caption_book.py" "$WORK/books"

window_id() { xdotool search --onlyvisible --name . 2>/dev/null | head -1; }
# The count of the pixels of colour RRGGBB in column COLUMN (0 or 1) of
# screenshot NAME of a window W x H: ink NAME W H COLUMN RRGGBB
ink() {
  python3 "$here/page_ink.py" colour "$ARTIFACTS/$SHOT_PREFIX-$1.png" $(($4 * $2 / 2)) 0 $(($2 / 2)) "$3" "$5" |
    python3 -c 'import json, sys; print(json.load(sys.stdin)["count"])'
}
# Why the figure of screenshot NAME (W x H) is not whole in the second
# column, printed; nothing when it is.
cut_figure() {
  local picture caption left
  picture=$(ink "$1" "$2" "$3" 1 ff00ff)
  caption=$(ink "$1" "$2" "$3" 1 00ffff)
  left=$(ink "$1" "$2" "$3" 0 00ffff)
  ((picture > 1000 && caption > 3000 && left == 0)) ||
    echo "the second column has $picture pixels of the picture and $caption of its caption, the first $left of the caption"
}

run_program "$WORK/books/figure.epub"
[[ -n "$(reading)" ]] || { shot failed; fail "the reader does not show the book"; }
for h in 680 640; do
  after_input -t 10 xdotool windowsize "$(window_id)" 900 "$h" || true
  xdotool mousemove 450 $((h / 2))
  after_input -t 5 xdotool key Home || true
  settled() { shot "$h" && [[ -z "$(cut_figure "$h" 900 "$h")" ]]; }
  wait_until 10 settled || true
  why=$(cut_figure "$h" 900 "$h")
  [[ -z "$why" ]] || fail "at 900x$h: the figure is cut between the columns ($why)"
  echo "PASS: at 900x$h the figure begins the next column whole"
done
stop_program
echo "reader figure keep window: a figure that fits a column is not cut between two"
