#!/usr/bin/env bash
# End to end in the real program: a PDF and a comic book zoomed in the
# reader as in a document viewer, measured on the screen. The PDF opens
# with its page whole in the window; the top bar's zoom menu makes it as
# wide as the window; Ctrl+0 shows it at its actual size
# (a point is 4/3 of a pixel), Ctrl+plus and Ctrl+wheel step in, Ctrl+minus
# out, each a step of the list, its text as sharp as at the fitted size
# (drawn at the new size, not an enlarged bitmap); the wheel and Space
# scroll within a page taller than the window without leaving it. The
# zoom is the book's own: the comic opens whole and zooms by itself, and
# the PDF opens again at its zoom, after a restart too.
#   reader_page_zoom_window_e2e_test.sh PROGRAM BQ_INVOKE ARTIFACTS
set -euo pipefail

PROGRAM="$1"
BQ="$2"
ARTIFACTS="$3"
for tool in Xvfb xdotool import convert dbus-run-session sqlite3 python3 groff ps2pdf zip; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done
WORK="$(mktemp -d)"
SHOT_PREFIX=page-zoom
source "$(dirname "$0")/window_session.sh"

bash "$(dirname "$0")/make_printed_pdf.sh" "$WORK/printed.pdf" "Zoom Printed" 5 16
mkdir -p "$WORK/cbz"
for p in 1 2 3; do
  convert -size 600x900 xc:white -fill black -draw "rectangle 100,100 500,140" -draw "rectangle 100,700 500,740" \
    "$WORK/cbz/page-0$p.png"
done
# Named to come after the PDF in the grid, in any order of titles.
(cd "$WORK/cbz" && zip -q -0 "$WORK/zz-panels.cbz" page-0*.png)

import_book "$WORK/printed.pdf"
pdf=$(sql "SELECT uuid FROM books")
import_book "$WORK/zz-panels.cbz"
cbz=$(sql "SELECT uuid FROM books WHERE uuid != '$pdf'")
# The grid in title order: each book's place in it.
invoke update_setting '{"key":"library.sort.v1","value":"{\"field\":\"title\",\"order\":\"ascending\"}"}' >/dev/null ||
  fail "update_setting"
at_of() { sql "SELECT count(*) FROM books WHERE title < (SELECT title FROM books WHERE uuid = '$1')"; }

# The page's text (the window at its default size, but the bars), and
# what the ink there measures: its width, top, count of lines, and the
# share of soft edge.
box=(0 48 900 584)
measure() {
  shot "$1"
  python3 "$(dirname "$0")/page_shots.py" extent "${box[@]}" "$ARTIFACTS/$SHOT_PREFIX-$1.png"
}
field() { python3 -c 'import json, sys; v = json.loads(sys.argv[1]); print(v[sys.argv[2]] if sys.argv[2] != "width" else v["right"] - v["left"])' "$1" "$2"; }
grey() { python3 "$(dirname "$0")/page_shots.py" edges "${box[@]}" "$ARTIFACTS/$SHOT_PREFIX-$1.png" | python3 -c 'import json, sys; print(json.load(sys.stdin)["grey"])'; }
# Whether A / B is within 4 % of RATIO.
ratio_near() { python3 -c 'import sys; a, b, r = map(float, sys.argv[1:]); sys.exit(0 if abs(a / b / r - 1) < 0.04 else 1)' "$1" "$2" "$3"; }
zoom_key() {
  after_input xdotool key "$1" || fail "$1 changed nothing on the page"
}

run_program
open_book_at "$(at_of "$pdf")"
[[ "$(reading)" == "$pdf" ]] || { shot pdf-not-open; fail "the PDF did not open"; }
after_input -t 5 xdotool mousemove 450 340 || true
fit=$(measure fit)
fit_width=$(field "$fit" width)
echo "fit: $fit"
((fit_width > 200)) || fail "no text on the PDF's page: $fit"
# The page fits the window's height: letter paper, 792 points in 680 pixels.
fit_scale=$(python3 -c 'print(min(900 / 612, 680 / 792))')

# "Fit width" in the top bar's zoom menu: the page as wide as the window.
after_input -t 5 xdotool mousemove 600 22 || true
after_input xdotool mousemove 740 22 click 1 || fail "the zoom button opened no menu"
after_input xdotool key Home Down Return || fail "Fit width changed nothing"
after_input -t 5 xdotool mousemove 450 340 || true
wide=$(measure fit-width)
ratio_near "$(field "$wide" width)" "$fit_width" "$(python3 -c "print(900 / 612 / $fit_scale)")" ||
  fail "Fit width: the text is $(field "$wide" width) pixels wide, fitted $fit_width, not as wide as the window"

zoom_key ctrl+0
actual=$(measure actual)
echo "actual size: $actual"
ratio_near "$(field "$actual" width)" "$fit_width" "$(python3 -c "print(96 / 72 / $fit_scale)")" ||
  fail "Ctrl+0: the text is $(field "$actual" width) pixels wide, fitted $fit_width, not at 4/3 of a pixel a point"

zoom_key ctrl+plus
larger=$(measure zoomed-in)
echo "110 %: $larger"
ratio_near "$(field "$larger" width)" "$fit_width" "$(python3 -c "print(1.1 * 96 / 72 / $fit_scale)")" ||
  fail "Ctrl+plus from 100 %: the text is $(field "$larger" width) pixels wide, fitted $fit_width, not at 110 %"
# Drawn at the new size: its edges as sharp as the fitted page's.
python3 -c 'import sys; sys.exit(0 if float(sys.argv[1]) <= float(sys.argv[2]) + 0.08 else 1)' "$(grey zoomed-in)" "$(grey fit)" ||
  fail "at 110 % the text's edges are soft ($(grey zoomed-in) grey, fitted $(grey fit)): an enlarged bitmap"

zoom_key ctrl+minus
smaller=$(measure zoomed-out)
ratio_near "$(field "$smaller" width)" "$(field "$actual" width)" 1 ||
  fail "Ctrl+minus from 110 %: the text is $(field "$smaller" width) pixels wide, not at 100 % ($(field "$actual" width))"

# Ctrl with the wheel turned up: a step in (110 %).
after_input xdotool keydown ctrl click 4 keyup ctrl || fail "Ctrl with the wheel changed nothing"
wheeled=$(measure wheel-zoomed)
ratio_near "$(field "$wheeled" width)" "$(field "$larger" width)" 1 ||
  fail "Ctrl+wheel from 100 %: the text is $(field "$wheeled" width) pixels wide, not at 110 % ($(field "$larger" width))"

# The page is taller than the window now: the wheel scrolls it, then Space,
# and the reader stays on the page.
place=$(position_of "$pdf")
top=$(field "$wheeled" top)
after_input -t 5 xdotool click 5 click 5 click 5 || true
scrolled=$(measure scrolled)
echo "scrolled: $scrolled"
[[ "$(field "$scrolled" top)" != "$top" || "$(field "$scrolled" lines)" != "$(field "$wheeled" lines)" ]] ||
  fail "the wheel did not scroll the zoomed page"
after_input -t 5 xdotool key space || true
spaced=$(measure space-scrolled)
[[ "$spaced" != "$scrolled" ]] || fail "Space did not scroll the zoomed page"
[[ "$(position_of "$pdf")" == "$place" ]] || fail "scrolling the zoomed page left it: '$(position_of "$pdf")', was '$place'"
back_to_library

# The comic opens whole, not at the PDF's zoom, and zooms by itself.
open_book_at "$(at_of "$cbz")"
[[ "$(reading)" == "$cbz" ]] || fail "the comic did not open"
after_input -t 5 xdotool mousemove 450 340 || true
comic=$(measure comic-fit)
echo "comic: $comic"
# Two pages to a spread in the wide window, 600 x 900 pixels each: whole
# at 3/4 of their size, the bars 40 pixels high drawn 30 high.
ratio_near "$(field "$comic" first)" 40 0.75 || fail "the comic did not open whole: $comic"
zoom_key ctrl+0
comic_actual=$(measure comic-actual)
ratio_near "$(field "$comic_actual" first)" 40 1 || fail "Ctrl+0 in the comic: $comic_actual, not its actual size"
back_to_library

# The PDF again, at the zoom it was left at, after a restart too.
opens_at_zoom() {
  open_book_at "$(at_of "$pdf")"
  after_input -t 5 xdotool mousemove 450 340 || true
  local again
  again=$(measure "$1")
  ratio_near "$(field "$again" width)" "$(field "$wheeled" width)" 1 || fail "$1: the PDF is not at its zoom: $again"
}
opens_at_zoom reopened
stop_program
run_program
opens_at_zoom restarted
stop_program

echo "reader page zoom e2e: ok"
