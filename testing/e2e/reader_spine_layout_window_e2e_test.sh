#!/usr/bin/env bash
# End to end in the real program, the books of make_spine_layout_books.py,
# whose spine items differ in kind and layout, measured in their screenshots
# and saved places:
# - SVG documents in the spine are pages like any other: Right, Page Down
#   and a click on the right edge go on through them, Left, Page Up and a
#   click on the left edge come back, and each shows its picture;
# - pictures wrapped in an <svg>, in XHTML pages and in SVG documents of
#   the spine, show each picture, one turn each, with no blank page after
#   any;
# - an item of a fixed-layout book that reflows is laid out in pages: two
#   side by side (the book asks for spreads), its first page on the right
#   (the side it asks for), no line cut at the bottom,
#   every page reached by turns up to its last paragraph, and entered
#   backwards at its end;
# - an item of a reflowable book laid out as a fixed page is one page,
#   scaled whole into the view, and the next turn leaves it; an item that
#   is only a picture shows the picture (not its alternative text), is
#   reached by a turn and from the Contents;
# - spine items that are PNG pictures with XHTML fallbacks, in a
#   fixed-layout book in spreads, show the pictures (not the fallbacks'
#   alternative text): the first alone, then two side by side.
# Screenshots are left in ARTIFACTS.
#   reader_spine_layout_window_e2e_test.sh PROGRAM BQ_INVOKE ARTIFACTS
set -euo pipefail

source "$(dirname "$0")/window_opening.sh" spine "$@"
source "$here/page_checks.sh"
ink="$here/page_ink.py"
png() { echo "$ARTIFACTS/$SHOT_PREFIX-$1.png"; }

python3 "$here/../epub/make_spine_layout_books.py" "$WORK/books" >/dev/null
# In the grid's title order.
BOOKS=(
  "fxl-reflow fxl-reflow.epub Right"
  "reflow-fxl reflow-fxl.epub Right"
  "svg-spine svg-spine.epub Right"
  "spine-plates spine-plates.epub Right"
  "svg-wrapped svg-wrapped.epub Right"
)
declare -A ENTRY_OF
import_entries "$WORK/books" "${BOOKS[@]}"

# The page area under the top bar.
PAGE="0 44 900 636"
# Whether a bookmark of BOOK holds WORDS (each page turned to is marked).
some_bookmark_holds() {
  invoke get_book_bookmarks "{\"bookUuid\":\"$1\"}" | python3 -c '
import json, sys
sys.exit(not any(sys.argv[1] in (m.get("text_snapshot") or "") for m in json.load(sys.stdin)))' "$2"
}
# How many pixels of the page area in screenshot SHOT are near colour RGB.
colour_count() { json_of 'm["count"]' "$(python3 "$ink" colour "$(png "$1")" $PAGE "$2")"; }
# Whether the page area of SHOT is mostly colour RGB: a picture shown.
shows_colour() { (($(colour_count "$1" "$2") > 100000)); }
# Does STEP (a key, "click-right", "click-left").
# Waits for the page it shows (a step that shows no other page goes on
# after 20 s, and the checks after it find out).
step() {
  case "$1" in
    click-right) after_input xdotool mousemove 880 360 click 1 || true ;;
    click-left) after_input xdotool mousemove 20 360 click 1 || true ;;
    *) after_input xdotool key "$1" || true ;;
  esac
  xdotool mousemove 600 600
  wait_until_screen_settles
}

run_program

# --- SVG documents in the spine.
book=$(book_at 2 svg-spine)
shows_colour svg-spine-opened 14288c || fail "svg-spine: the first SVG document is not shown"
# STEP, then the section it leads to and the colour shown there (- for text).
for row in "Right 2 -" "Next 3 8c1414" "click-right 4 -" "Left 3 8c1414" "Prior 2 -" "click-left 1 14288c"; do
  read -r how want colour <<<"$row"
  step "$how"
  shot "svg-spine-$how-$want"
  wait_for_section "$book" "$want" || fail "svg-spine: $how did not lead to section $want (at $(position_of "$book"))"
  if [[ "$colour" != - ]]; then
    shows_colour "svg-spine-$how-$want" "$colour" || fail "svg-spine: section $want shows no SVG picture after $how"
  fi
done
back_to_library

# --- Pictures wrapped in an <svg>, one a page.
book=$(book_at 4 svg-wrapped)
shows_colour svg-wrapped-opened 14288c || fail "svg-wrapped: the first picture is not shown"
section=1
for colour in 8c1414 146e28 000000; do
  step Right
  section=$((section + 1))
  shot "svg-wrapped-$section"
  wait_for_section "$book" "$section" || fail "svg-wrapped: a turn did not lead to picture $section (at $(position_of "$book"))"
  shows_colour "svg-wrapped-$section" "$colour" || fail "svg-wrapped: picture $section is not shown"
done
step Right
wait_for_section "$book" 5 || fail "svg-wrapped: the turn after the last picture did not lead to the text (at $(position_of "$book"))"
back_to_library

# --- Pictures in the spine, each with a fallback document.
book=$(book_at 3 spine-plates)
# (each half of the page area is a page of the spread)
colour_in() { json_of 'm["count"]' "$(python3 "$ink" colour "$(png "$1")" "$2" 44 450 590 "$3")"; }
(($(colour_in spine-plates-opened 450 14288c) > 100000)) || fail "spine-plates: the first picture is not shown"
step Right
shot spine-plates-spread
wait_for_section "$book" "2|3" || fail "spine-plates: a turn did not lead to the second spread (at $(position_of "$book"))"
(($(colour_in spine-plates-spread 0 8c1414) > 100000 && $(colour_in spine-plates-spread 450 146e28) > 100000)) ||
  fail "spine-plates: the second and third pictures are not shown side by side"
back_to_library

# --- An item that reflows in a fixed-layout book.
book=$(book_at 0 fxl-reflow)
shows_colour fxl-reflow-opened 14288c || fail "fxl-reflow: the first fixed page is not shown"
step Right
wait_for_section "$book" 2 || fail "fxl-reflow: a turn did not lead to the reflowing item"
# Turns through the item, each page's text whole: the last line of each of
# its two pages as tall as the others (not cut at the bottom), until a
# page holds its last paragraph.
turns=0
last=""
while [[ "$(section_of "$book")" == 2 ]]; do
  shot "fxl-reflow-page-$turns"
  # (the halves of the page area above the place of the bottom bar)
  for half in "0 44 450 590" "450 44 450 590"; do
    lines=$(python3 "$ink" lines "$(png "fxl-reflow-page-$turns")" $half)
    json_of 'len(m) == 0 or (len(m) >= 2 and (m[-1]["bottom"] - m[-1]["top"]) >= 0.6 * sorted(l["bottom"] - l["top"] for l in m)[len(m) // 2])' "$lines" |
      grep -q True || fail "fxl-reflow: page $turns has a line cut at the bottom: $lines"
  done
  # its first page on the right, the side it asks for, the left half
  # blank; then two pages side by side: text on both halves, none between
  halves=$(python3 "$ink" halves "$(png "fxl-reflow-page-$turns")" $PAGE)
  if ((turns == 0)); then
    json_of 'm["left"] == 0 and m["right"] > 5000' "$halves" | grep -q True ||
      fail "fxl-reflow: the item's first page is not alone on the right: $halves"
  elif ((turns == 1)); then
    between=$(python3 "$ink" box "$(png fxl-reflow-page-1)" 435 44 30 590)
    (($(json_of 'min(m["left"], m["right"])' "$halves") > 5000)) && [[ "$between" == null ]] ||
      fail "fxl-reflow: the item is not shown in two pages side by side: $halves, between them $between"
  fi
  place=$(position_of "$book")
  [[ "$place" != "$last" ]] || fail "fxl-reflow: a turn inside the item did not move on ($place)"
  last="$place"
  bookmark_page "$book"
  if some_bookmark_holds "$book" "last tide paragraph"; then break; fi
  ((++turns < 12)) || fail "fxl-reflow: no page of the item holds its last paragraph after $turns turns"
  step Right
done
((turns >= 2)) || fail "fxl-reflow: the item was left after $turns turns, before its last paragraph"
step Right
wait_for_section "$book" 3 || fail "fxl-reflow: the turn after the item's last page did not lead to the next fixed page"
step Left
wait_for_section "$book" 2 || fail "fxl-reflow: a turn back did not lead into the reflowing item"
shot fxl-reflow-back
back=$(position_of "$book")
[[ "${back%% *}" == "${last%% *}" ]] || fail "fxl-reflow: a turn back entered the item at '$back', not at its last page '$last'"
back_to_library

# --- Fixed pages in a reflowable book.
book=$(book_at 1 reflow-fxl)
for _ in 1 2 3 4; do
  [[ "$(section_of "$book")" == 2 ]] && break
  step Right
done
wait_for_section "$book" 2 || fail "reflow-fxl: the turns did not lead to the fixed page"
shot reflow-fxl-fixed
block=$(python3 "$ink" colour "$(png reflow-fxl-fixed)" $PAGE 14288c)
python3 - "$block" <<'CHECK' || fail "reflow-fxl: the fixed page is not shown whole, scaled into the view: $block"
import json, sys
m = json.loads(sys.argv[1])
w, h = m["right"] - m["left"] + 1, m["bottom"] - m["top"] + 1
# 600x800, as tall as the page area allows (less its margins), all of it
sys.exit(not (m["count"] > 0.95 * w * h and 0.72 <= w / h <= 0.78 and h >= 450))
CHECK
step Right
wait_for_section "$book" 3 || fail "reflow-fxl: the turn after the fixed page did not lead to the picture page (at $(position_of "$book"))"
shot reflow-fxl-plate
shows_colour reflow-fxl-plate 8c1414 || fail "reflow-fxl: the picture page does not show its picture"
step Right
wait_for_section "$book" 4 || fail "reflow-fxl: the turn after the picture page did not lead to the last chapter"
back_to_library
stop_program
echo "reader spine layout: ok (screenshots in $ARTIFACTS)"
