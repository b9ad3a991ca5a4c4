#!/usr/bin/env bash
# The reader's page follows the window's size, in the real program, with
# the window resized as a window manager would (no window manager runs:
# xdotool sets the size itself). Books of make_resize_books.py, each opened
# from the command line:
# 1. a reflowing book, made larger and smaller several times: after each
#    size change the text fills the new page (its right column and last
#    line reach towards the window's right and bottom edges) and none of it
#    is cut off at those edges, and the first line of the page before the
#    change is still on the page after it (the place saved then is at or
#    before the one saved before, and the next page starts after it);
# 2. a PDF and 3. a comic book: the page is drawn whole in the new size,
#    fitted to it (as high or as wide as the page area) and not stretched;
# 4. a book of headings two lines long: at a run of window heights a
#    column never ends with a heading, which goes with the text after it.
# Screenshots are left in ARTIFACTS.
#   reader_resize_window_e2e_test.sh PROGRAM BQ_INVOKE ARTIFACTS
set -euo pipefail

PROGRAM="$1"
BQ="$2"
ARTIFACTS="$3"
for tool in Xvfb xdotool import dbus-run-session sqlite3 python3 convert; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done
WORK="$(mktemp -d)"
SHOT_PREFIX=resize
source "$(dirname "$0")/window_session.sh"
here="$(dirname "$0")"

books="$WORK/books"
python3 "$here/make_resize_books.py" "$books"

# Takes screenshot NAME until CHECK (a command, given the screenshot's path
# last) holds, for up to about 10 s while a loaded machine lays the page out
# again; false when it never does. The check's findings are in $WORK/check.
shot_until() {
  local name="$1"
  shift
  for _ in 1 2 3 4 5 6; do
    shot "$name"
    "$@" "$ARTIFACTS/$SHOT_PREFIX-$name.png" >"$WORK/check" && return 0
    sleep 1.5
  done
  return 1
}
# Whether the text of screenshot IMAGE fills a page of W x H and none of it
# is cut off: text cut off by the window's edge runs into it, text laid out
# for the page ends at its margins, which are far from the page's middle.
text_fills() {
  local box
  box=$(python3 "$here/page_ink.py" box "$3" 0 0 "$1" "$2")
  echo "$box"
  python3 - "$box" "$1" "$2" <<'FILLS'
import json, sys
box, w, h = json.loads(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
sys.exit(0 if box and w * 0.8 < box["right"] < w - 8 and h * 0.75 < box["bottom"] < h - 8 else 1)
FILLS
}
# Whether the page of screenshot IMAGE, framed in black, of shape ASPECT
# (width / height), is drawn whole in a window of W x H, fitted to it, and
# in its PLACE: "middle", or "right" (the right page of a spread).
page_fits() {
  local box
  box=$(python3 "$here/page_ink.py" box "$5" 0 0 "$1" "$2")
  echo "$box"
  python3 - "$box" "$1" "$2" "$3" "$4" <<'FITS'
import json, sys
box, w, h, aspect, place = json.loads(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4]), sys.argv[5]
if not box:
    sys.exit(1)
width, height = box["right"] - box["left"] + 1, box["bottom"] - box["top"] + 1
# A page cut off by the window's edge is drawn narrower or shorter than
# its shape; one left at the old size is off its place or small.
whole = abs(width / height - aspect) < 0.03
placed = abs(box["left"] - (w - 1 - box["right"] if place == "middle" else w / 2)) < 0.05 * w
fitted = width > 0.85 * w or height > 0.8 * h
sys.exit(0 if whole and placed and fitted else 1)
FITS
}
# Whether no column of the page of 900 x H in screenshot IMAGE ends with a
# heading, whose lines are about twice as tall as the text's (most of the
# page's lines).
columns_end_with_text() {
  local left right
  left=$(python3 "$here/page_ink.py" lines "$2" 0 0 450 "$1")
  right=$(python3 "$here/page_ink.py" lines "$2" 450 0 450 "$1")
  echo "$left $right"
  python3 - "$left" "$right" <<'KEPT'
import json, sys
columns = [json.loads(c) for c in sys.argv[1:]]
heights = sorted(l["bottom"] - l["top"] for c in columns for l in c)
text = heights[len(heights) // 5]
sys.exit(0 if all(not c or c[-1]["bottom"] - c[-1]["top"] < 1.4 * text for c in columns) else 1)
KEPT
}
# Waits for the saved place of BOOK to differ from BEFORE (up to about 10 s);
# prints it.
place_after() {
  local book="$1" before="$2" now
  wait_until 10 moved_from "$book" "$before" || true
  now=$(position_of "$book")
  echo "${now%% *}"
}

# 1. A reflowing book, from the default 900 x 680.
run_program "$books/reflow.epub"
reflow=$(reading)
[[ -n "$reflow" ]] || { shot reflow-failed; fail "reflow: the reader does not show the book"; }
turn_until_moved "$reflow" Right "" 2 >/dev/null
before=$(position_of "$reflow")
[[ -n "${before%% *}" ]] || fail "reflow: no place saved after turning"
for size in 1240x780 1000x700 760x560 1100x760; do
  w=${size%x*} h=${size#*x}
  resize_to "$w" "$h"
  shot_until "reflow-$size" text_fills "$w" "$h" ||
    fail "reflow at $size: the text does not fill the page or is cut off ($(cat "$WORK/check"))"
  # The place saved after the change, then that of the next page.
  shown=$(place_after "$reflow" "$before")
  cfi_order "$shown" "${before%% *}" le || fail "reflow at $size: the page starts at $shown, after $before"
  xdotool key Right
  next=$(place_after "$reflow" "$(position_of "$reflow")")
  cfi_order "${before%% *}" "$next" lt ||
    fail "reflow at $size: the page's first line before the change ($before) is not on the page after it (next page: $next)"
  before=$(position_of "$reflow")
done
stop_program

# 2. and 3. A PDF and a comic book: the frame of the page is its edge. A
# PDF's page stands in the middle, and so does a comic's cover, which is a
# spread of its own.
for book in frame.pdf:0.773:middle frame.cbz:0.667:middle; do
  IFS=: read -r file aspect place <<<"$book"
  run_program "$books/$file"
  [[ -n "$(reading)" ]] || { shot "${file%.*}-failed"; fail "$file: the reader does not show the book"; }
  for size in 1240x780 760x560; do
    w=${size%x*} h=${size#*x}
    resize_to "$w" "$h"
    shot_until "${file/./-}-$size" page_fits "$w" "$h" "$aspect" "$place" ||
      fail "$file at $size: the page is not drawn whole and fitted ($(cat "$WORK/check"))"
  done
  stop_program
done

# 4. Headings kept with the text after them, at heights half a line of
# text apart.
run_program "$books/headings.epub"
[[ -n "$(reading)" ]] || { shot headings-failed; fail "headings: the reader does not show the book"; }
for h in 600 612 624 636 648 660 672; do
  resize_to 900 "$h"
  shot_until "headings-$h" columns_end_with_text "$h" ||
    fail "headings at 900x$h: a column ends with a heading ($(cat "$WORK/check"))"
done
echo "reader resize window: the page follows the window's size"
