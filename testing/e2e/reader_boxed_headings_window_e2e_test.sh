#!/usr/bin/env bash
# End to end in the real program: headings on bands of colour, in the
# markup of a textbook made with pandoc (make_boxed_headings_book.py), are
# never sliced between two columns. At a few window heights, from the
# chapter's first page to its last, every band of a heading's colour in
# each column of the page is as tall as a whole heading of one line at
# least: a sliver of a heading at a column's foot, or the rest of one cut
# off at the top of the next, is a band only a few pixels tall.
# Screenshots are left in ARTIFACTS.
#   reader_boxed_headings_window_e2e_test.sh PROGRAM BQ_INVOKE ARTIFACTS
set -euo pipefail

source "$(dirname "$0")/window_opening.sh" boxed-headings "$@"

python3 "$here/make_boxed_headings_book.py" "$WORK/books"

window_id() { xdotool search --onlyvisible --name . 2>/dev/null | head -1; }
# The bands of each heading's colour (second level, third level, the box's)
# in the two columns of screenshot NAME of a window W x H, and whether each
# is tall enough: a whole heading of one line is some 40 pixels tall.
headings_whole() {
  local name="$1" w="$2" h="$3" image="$ARTIFACTS/$SHOT_PREFIX-$1.png" colour half bands short=0
  for colour in ff00ff 00ffff ffff00; do
    for half in 0 1; do
      bands=$(python3 "$here/page_ink.py" bands "$image" $((half * w / 2)) 0 $((w / 2)) "$h" "$colour")
      python3 -c 'import json, sys; sys.exit(0 if all(b["bottom"] - b["top"] + 1 >= 24 for b in json.loads(sys.argv[1])) else 1)' "$bands" ||
        { echo "$name: the bands of #$colour in column $((half + 1)) are $bands" >&2; short=1; }
    done
  done
  return "$short"
}

run_program "$WORK/books/boxed.epub"
[[ -n "$(reading)" ]] || { shot failed; fail "the reader does not show the book"; }
for h in 680 640 600; do
  after_input -t 10 xdotool windowsize "$(window_id)" 900 "$h" || true
  xdotool mousemove 450 $((h / 2))
  after_input -t 5 xdotool key Home || true
  for page in $(seq 1 14); do
    shot "$h-$page"
    headings_whole "$h-$page" 900 "$h" || fail "at 900x$h, page $page: a heading is sliced between two columns"
    # The chapter's last page: a turn changes nothing on the screen (or
    # leaves the book's only chapter for its end).
    after_input -t 5 xdotool key Right || break
  done
done
stop_program
echo "reader boxed headings window: no heading is sliced between columns"
