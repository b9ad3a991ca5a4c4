#!/usr/bin/env bash
# How the real program's window shows pages of the books of
# make_standard_books.py, each opened from the command line:
# - jxl.epub: its JPEG XL picture is drawn, 320x200 of its colour (the web
#   view draws no JPEG XL: it showed the picture's alternate text);
# - spread-left.epub: its reflowing chapter that asks for the left side of
#   a spread stands in the left half of the window, its text longer than a
#   page there, the right half blank, and the next turn shows the
#   chapter's next page in the left half again (it took both halves, in
#   two columns);
# - vertical.epub: with the Contents open (F9) its vertical lines, which
#   begin at the page's right, are still in sight: the panel opens on the
#   window's left for a book paged right to left, as one of vertical lines
#   from the right is (over them on the right, it left the page blank until
#   it was closed).
# Screenshots are left in ARTIFACTS.
#   reader_standard_window_e2e_test.sh PROGRAM ARTIFACTS
set -euo pipefail

source "$(dirname "$0")/window_program_opening.sh" "$1" "$2" Xvfb xdotool import convert dbus-run-session python3
shot() { import -window root "$ARTIFACTS/standard-$1.png"; }
python3 "$here/make_standard_books.py" "$WORK/books" || fail "the books could not be made"
# The extent of the pixels of colour RRGGBB in screenshot SHOT's region X Y W H.
colour_in() { python3 "$here/page_ink.py" colour "$ARTIFACTS/standard-$1.png" "${@:3}" "$2"; }
# Whether JSON extent EXTENT is W by H pixels, give or take two.
sized() {
  python3 - "$1" "$2" "$3" <<'CHECK'
import json, sys
e, w, h = json.loads(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
ok = e.get("left") is not None and abs(e["right"] - e["left"] + 1 - w) <= 2 and abs(e["bottom"] - e["top"] + 1 - h) <= 2
sys.exit(0 if ok and e["count"] >= 0.95 * w * h else 1)
CHECK
}

run_program "$WORK/books/jxl.epub"
shot jxl
picture=$(colour_in jxl 14968c 0 0 900 680)
sized "$picture" 320 200 || fail "the JPEG XL picture is not drawn at 320x200: $picture"
stop_program

# In a window narrower than two columns of text, the chapter still stands
# in two pages: text in each half, none across the middle.
run_program "$WORK/books/spread-left.epub"
window=$(xdotool search --onlyvisible --name 'Quay Spread' | head -1)
[[ -n "$window" ]] || fail "no window of the spread book"
xdotool windowsize "$window" 760 600
size_is() { [[ "$(xdotool getwindowgeometry "$window" | sed -n 's/ *Geometry: //p')" == 760x600 ]]; }
wait_until 10 size_is || fail "the window was not resized"
wait_until_screen_settles
xdotool mousemove 380 300
after_input xdotool key Next || fail "Next did not turn to the chapter"
shot chapter
halves=$(python3 "$here/page_ink.py" halves "$ARTIFACTS/standard-chapter.png" 0 0 760 600)
middle=$(python3 "$here/page_ink.py" box "$ARTIFACTS/standard-chapter.png" 370 40 20 520)
python3 - "$halves" <<'CHECK' && [[ "$middle" == null ]] ||
import json, sys
m = json.loads(sys.argv[1])
sys.exit(0 if m["left"] > 5000 and m["right"] > 5000 else 1)
CHECK
  fail "the chapter is not two pages side by side: $halves, across the middle $middle"
stop_program

run_program "$WORK/books/vertical.epub"
xdotool mousemove 450 400
after_input xdotool key F9 || fail "F9 showed no contents"
shot contents
# The lines stand in the right half, the panel in the left one.
lines=$(python3 "$here/page_ink.py" box "$ARTIFACTS/standard-contents.png" 450 0 450 680)
[[ "$lines" != null ]] || fail "the page's lines are not in sight with the Contents open"
python3 "$here/page_ink.py" halves "$ARTIFACTS/standard-contents.png" 0 0 900 680 | grep -q '"left": [1-9]' ||
  fail "the Contents is not on the window's left"
stop_program

echo "PASS"
