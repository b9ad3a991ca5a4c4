#!/usr/bin/env bash
# End to end in the real program, the books of make_navigation_books.py,
# measured in their screenshots:
# - a JSON spine item is shown as the XHTML page of its fallback chain (its
#   bookmark holds that page's words), with its picture in a foreign format
#   drawn from the PNG it falls back to (red ink); the next item, whose chain
#   loops, is a one-line notice, and the book goes on to its last page;
# - a Contents whose links hold only images opens, its rows labelled (ink
#   in the panel, one line a row);
# - a note reference to the page's title opens no pop-up; one to a footnote
#   does, and Escape closes it; the footnote's aside is not shown in the
#   running text below it (it stood there as a paragraph);
# - a fixed-layout page whose viewport meta repeats its size is laid out at
#   the first size given (400x600: a block half again as tall as wide).
# Screenshots are left in ARTIFACTS.
#   reader_epub_navigation_e2e_test.sh PROGRAM BQ_INVOKE ARTIFACTS
set -euo pipefail

PROGRAM="$1"
BQ="$2"
ARTIFACTS="$3"
for tool in Xvfb xdotool import convert compare dbus-run-session sqlite3 python3; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done
WORK="$(mktemp -d)"
SHOT_PREFIX=navigation
source "$(dirname "$0")/window_session.sh"
here="$(dirname "$0")"
ink="$here/page_ink.py"
png() { echo "$ARTIFACTS/$SHOT_PREFIX-$1.png"; }

python3 "$here/make_navigation_books.py" "$WORK/books"
# In the grid's title order.
BOOKS=(
  "contents contents.epub Right"
  "fallback fallback.epub Right"
  "viewport viewport.epub Right"
)
declare -A ENTRY_OF
import_entries "$WORK/books" "${BOOKS[@]}"

# A value of page_ink.py's JSON output: json_of 'EXPR' JSON (m is the value).
json_of() { python3 -c 'import json, sys; m = json.loads(sys.argv[2]); print(eval(sys.argv[1]))' "$1" "$2"; }
# The pixels that differ between two screenshots in the region W H X Y.
differing() {
  convert "$(png "$1")" -crop "$3" +repage "$WORK/a.png"
  convert "$(png "$2")" -crop "$3" +repage "$WORK/b.png"
  compare -metric AE "$WORK/a.png" "$WORK/b.png" null: 2>&1 || true
}
# The page area under the top bar.
PAGE="0 44 900 636"

run_program

# --- Contents of image links, and note references.
book=$(book_at 0 contents)
# The top bar shows while the pointer moves over it; Contents is its first
# button after the title.
xdotool mousemove 450 340
after_input -t 5 xdotool mousemove 458 22 || true
after_input xdotool click 1 || fail "the Contents button opened no panel"
shot contents-panel
rows=$(python3 "$ink" lines "$(png contents-panel)" 565 96 330 80)
[[ $(json_of 'len(m)' "$rows") == 2 ]] || fail "the Contents does not show the two image entries' labels: $rows"
after_input xdotool key Escape || fail "Escape did not close the Contents"
after_input -t 5 xdotool mousemove 600 600 || true
shot contents-closed
[[ "$(python3 "$ink" box "$(png contents-closed)" 0 400 900 230)" == null ]] ||
  fail "the footnote's aside stands in the running text below its reference"
# The blue block is a note reference to the page's title: a pop-up would
# show within as long as the footnote's below takes. The link is followed
# instead, to the page it is on, and the bottom bar comes up with Back, so
# the page is compared above the bar.
after_input -t 5 xdotool mousemove 204 160 click 1 || true
shot note-to-title
changed=$(differing contents-closed note-to-title "900x400+0+225")
((changed < 200)) || fail "a note reference to the page's title opened a pop-up ($changed pixels changed)"
# The green block is one to a footnote, which opens in a pop-up below it.
after_input xdotool mousemove 204 332 click 1 || fail "the footnote's reference showed nothing"
shot note-open
changed=$(differing note-to-title note-open "900x280+0+398")
((changed > 2000)) || fail "a note reference to a footnote opened no pop-up ($changed pixels changed)"
after_input xdotool key Escape || fail "Escape changed nothing over the footnote's pop-up"
shot note-escaped
changed=$(differing note-to-title note-escaped "900x280+0+398")
((changed < 200)) || fail "Escape did not close the footnote's pop-up ($changed pixels still changed)"
back_to_library

# --- Manifest fallbacks.
book=$(book_at 1 fallback)
red=$(python3 "$ink" colour "$(png fallback-opened)" $PAGE e61414)
(($(json_of 'm["count"]' "$red") > 1000)) || fail "fallback: the foreign picture is not drawn from its PNG fallback: $red"
bookmark_page "$book"
bookmark_holds "$book" "Fallback tide page" || fail "fallback: the first page is not the XHTML document of the JSON item's chain"
opened=$(position_of "$book")
turned=$(turn_until_moved "$book" Right "$opened" 1)
shot fallback-looping
lines=$(python3 "$ink" lines "$(png fallback-looping)" $PAGE)
[[ $(json_of 'len(m)' "$lines") == 1 ]] || fail "fallback: the item whose chain loops is not a one-line notice: $lines"
last=$(turn_until_moved "$book" Right "$turned" 1)
shot fallback-last
[[ "$last" == *"/6/6"* ]] || fail "fallback: the book did not go on past the notice to its last page ('$last')"
back_to_library

# --- A viewport meta that repeats its size.
book=$(book_at 2 viewport)
page=$(python3 "$ink" colour "$(png viewport-opened)" $PAGE f08010)
ratio=$(json_of '(m["bottom"] - m["top"] + 1) / (m["right"] - m["left"] + 1) if m["count"] else 0' "$page")
python3 -c 'import sys; sys.exit(not 1.4 <= float(sys.argv[1]) <= 1.6)' "$ratio" ||
  fail "viewport: the page is not laid out at its first size, 400x600 (height/width $ratio: $page)"
back_to_library
stop_program
echo "reader epub navigation: ok (screenshots in $ARTIFACTS)"
