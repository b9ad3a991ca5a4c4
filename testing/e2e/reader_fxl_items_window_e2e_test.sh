#!/usr/bin/env bash
# End to end in the real program, items that reflow inside fixed-layout
# books (make_spine_layout_books.py's fxl-sides, fxl-sides-rtl and
# fxl-scrolled), measured in their screenshots and saved places:
# - an item that asks for a side of the spread shows its first page there,
#   the other half blank where the pages would begin on the other side, in
#   a wide window (two pages side by side) and right to left; in a narrower
#   window (one page) it shows its first page alone, with no blank page;
# - the fixed pages after it pair as after a fixed page on its side: the
#   next one alone on the other half; shown one page at a time (a tall
#   window), the page shown is the place kept;
# - an item that asks to scroll (rendition:flow-scrolled-doc) is one
#   vertical scroll in its place: the wheel scrolls it, the saved place and
#   a bookmark follow, at its end the wheel goes on to the next page; a
#   search hit in it is gone to in the scroll and outlined, and the book
#   opens there again after a restart;
# - an item that reflows in a book without spreads, linking the fixed
#   pages' style sheet (root and body sized to the fixed page), is laid out
#   in pages of the view's width: every line within the page, none drawn
#   over another, each turn showing the next page, up to its last
#   paragraph; the same in spreads.
# Screenshots are left in ARTIFACTS.
#   reader_fxl_items_window_e2e_test.sh PROGRAM BQ_INVOKE ARTIFACTS
set -euo pipefail

source "$(dirname "$0")/window_opening.sh" fxl-items "$@"
source "$here/page_checks.sh"
ink="$here/page_ink.py"
png() { echo "$ARTIFACTS/$SHOT_PREFIX-$1.png"; }

python3 "$here/../epub/make_spine_layout_books.py" "$WORK/books" >/dev/null
# In the grid's title order.
BOOKS=(
  "fxl-scrolled fxl-scrolled.epub Right"
  "fxl-sides fxl-sides.epub Right"
  "fxl-sides-rtl fxl-sides-rtl.epub Right"
  "fxl-stylesheet-spread fxl-stylesheet-spread.epub Right"
  "fxl-stylesheet fxl-stylesheet.epub Right"
)
declare -A ENTRY_OF
import_entries "$WORK/books" "${BOOKS[@]}"

# The page area of the window's default size, under the top bar and above
# the place of the bottom bar.
PAGE="0 44 900 590"
cfi_of() { sql "SELECT coalesce(last_cfi, '') FROM book_stats WHERE book_uuid = '$1'"; }
cfi_is_not() { [[ "$(cfi_of "$book")" != "$1" ]]; }
# Turns with KEY and waits for the page it shows (a turn that shows no
# other page goes on after 20 s, and the checks after it find out).
step() {
  after_input xdotool key "$1" || true
  xdotool mousemove 600 600
  wait_until_screen_settles
}
window_id() { xdotool search --onlyvisible --name . 2>/dev/null | head -1; }
resize_to() {
  after_input xdotool windowsize "$(window_id)" "$1" "$2" || true
  xdotool mousemove $(($1 / 2)) $(($2 / 2))
  wait_until_screen_settles
}
# The ink of SHOT's page area by half, as {"left": N, "right": N}.
halves_of() { python3 "$ink" halves "$(png "$1")" $PAGE; }
# How many pixels of the left (X 0) or right (X 450) half of SHOT's page
# area are near colour RGB.
colour_in_half() { json_of 'm["count"]' "$(python3 "$ink" colour "$(png "$1")" "$2" 44 450 590 "$3")"; }
# Whether SHOT shows a fixed page of colour RGB on SIDE (left or right) of
# the page area, the other half without it.
page_on() {
  local left right
  left=$(colour_in_half "$1" 0 "$3")
  right=$(colour_in_half "$1" 450 "$3")
  if [[ "$2" == left ]]; then ((left > 60000 && right < 2000)); else ((right > 60000 && left < 2000)); fi ||
    { echo "colour $3 in $1: $left on the left, $right on the right" >&2; return 1; }
}
# Turns BOOK with KEY until its saved place leaves section FROM (at most 8
# turns); NAME names the book in the failure.
turn_through() {
  local book="$1" from="$2" key="$3" name="$4" n=0
  while [[ "$(section_of "$book")" == "$from" ]]; do
    ((++n <= 8)) || fail "$name: section $from was not left after 8 turns"
    step "$key"
  done
}

run_program

# --- Left to right: an item that reflows asking for the left side.
book=$(book_at 1 fxl-sides)
page_on fxl-sides-opened right 14288c || fail "fxl-sides: the first fixed page is not alone on the right"
# One page in view (a narrow window): the item's first page alone, its
# text across the page, no blank page before it.
resize_to 680 680
step Next
wait_for_section "$book" 2 || fail "fxl-sides: a turn did not lead to the reflowing item (at $(position_of "$book"))"
shot fxl-sides-narrow
text=$(python3 "$ink" box "$(png fxl-sides-narrow)" 0 44 680 590)
[[ "$text" != null ]] && json_of 'm["left"] < 120 and m["right"] > 560' "$text" | grep -q True ||
  fail "fxl-sides: in one page the item's first page is not across the page: $text"
# Two pages side by side: its first page on the left, its second beside it.
resize_to 900 680
shot fxl-sides-wide
halves=$(halves_of fxl-sides-wide)
(($(json_of 'min(m["left"], m["right"])' "$halves") > 5000)) ||
  fail "fxl-sides: the item asking for the left side does not begin on the left beside its second page: $halves"
turn_through "$book" 2 Next fxl-sides
wait_for_section "$book" 3 || fail "fxl-sides: the turns through the item did not lead to the next fixed page (at $(position_of "$book"))"
shot fxl-sides-after
page_on fxl-sides-after right 8c1414 || fail "fxl-sides: the fixed page after the item on the left is not alone on the right"
step Next
wait_for_section "$book" "4|5" || fail "fxl-sides: the turn after it did not lead to the last spread (at $(position_of "$book"))"
shot fxl-sides-last
page_on fxl-sides-last left 146e28 || fail "fxl-sides: the last spread does not begin on the left"
# One page at a time (a tall window), the page shown is the place kept:
# the spread's right page, then its left one again.
resize_to 680 800
step Next
wait_for_section "$book" 5 || fail "fxl-sides: one page at a time, a turn did not show the right page (at $(position_of "$book"))"
step Prior
shot fxl-sides-portrait
wait_for_section "$book" 4 || fail "fxl-sides: one page at a time, the left page shown is not the place kept (at $(position_of "$book"))"
resize_to 900 680
back_to_library

# --- Right to left: the first item asks for the left side (EPUB 2 form),
# the second for the right side.
book=$(book_at 2 fxl-sides-rtl)
page_on fxl-sides-rtl-opened right 14288c || fail "fxl-sides-rtl: the first fixed page is not alone on the right"
resize_to 680 680
step Next
wait_for_section "$book" 2 || fail "fxl-sides-rtl: a turn did not lead to the first reflowing item (at $(position_of "$book"))"
shot fxl-sides-rtl-narrow
text=$(python3 "$ink" box "$(png fxl-sides-rtl-narrow)" 0 44 680 590)
[[ "$text" != null ]] && json_of 'm["left"] < 120 and m["right"] > 560' "$text" | grep -q True ||
  fail "fxl-sides-rtl: in one page the item's first page is not across the page: $text"
resize_to 900 680
shot fxl-sides-rtl-first
halves=$(halves_of fxl-sides-rtl-first)
json_of 'm["right"] == 0 and m["left"] > 5000' "$halves" | grep -q True ||
  fail "fxl-sides-rtl: the item asking for the left side does not begin on the left, the right half blank: $halves"
turn_through "$book" 2 Next fxl-sides-rtl
wait_for_section "$book" 3 || fail "fxl-sides-rtl: the turns through the first item did not lead to the fixed page after it (at $(position_of "$book"))"
shot fxl-sides-rtl-three
page_on fxl-sides-rtl-three right 8c1414 || fail "fxl-sides-rtl: the fixed page after the item on the left does not begin a spread on the right"
step Next
wait_for_section "$book" 4 || fail "fxl-sides-rtl: a turn did not lead to the second reflowing item (at $(position_of "$book"))"
shot fxl-sides-rtl-second
halves=$(halves_of fxl-sides-rtl-second)
(($(json_of 'min(m["left"], m["right"])' "$halves") > 5000)) ||
  fail "fxl-sides-rtl: the item asking for the right side does not begin on the right beside its second page: $halves"
turn_through "$book" 4 Next fxl-sides-rtl
wait_for_section "$book" 5 || fail "fxl-sides-rtl: the turns through the second item did not lead to the last page (at $(position_of "$book"))"
shot fxl-sides-rtl-five
page_on fxl-sides-rtl-five left 146e28 || fail "fxl-sides-rtl: the fixed page after the item on the right is not alone on the left"
back_to_library

# --- An item that reflows, sized by the fixed pages' style sheet, without
# and with spreads.
for entry in "4 fxl-stylesheet" "3 fxl-stylesheet-spread"; do
  read -r position name <<<"$entry"
  book=$(book_at "$position" "$name")
  step Next
  wait_for_section "$book" 2 || fail "$name: a turn did not lead to the reflowing item (at $(position_of "$book"))"
  turns=0
  last_shown=""
  while [[ "$(section_of "$book")" == 2 ]]; do
    shot "$name-$turns"
    # in each half of the page area (a page of a spread): at least a few
    # lines, all inside the page's margins, none as tall as two lines drawn
    # over each other
    for half in "0 44 450 590" "450 44 450 590"; do
      lines=$(python3 "$ink" lines "$(png "$name-$turns")" $half)
      python3 - "$lines" <<'CHECK' || fail "$name: page $turns is not laid out within the page: $lines"
import json, sys
m = json.loads(sys.argv[1])
heights = sorted(l["bottom"] - l["top"] for l in m)
sys.exit(not (len(m) >= 3 and all(l["left"] >= 30 and l["right"] <= 870 for l in m) and heights[-1] <= 1.5 * heights[len(m) // 2]))
CHECK
    done
    # the last paragraph (red) is shown, not cut off with the body
    if (($(colour_in_half "$name-$turns" 0 d00000) + $(colour_in_half "$name-$turns" 450 d00000) > 100)); then
      last_shown=$turns
      break
    fi
    ((++turns < 10)) || fail "$name: no page of the item shows its last paragraph after $turns turns"
    step Next
  done
  [[ -n "$last_shown" ]] || fail "$name: the item was left after $turns turns, its last paragraph never shown"
  ((last_shown >= 1)) || fail "$name: the item's last paragraph is on its first page"
  back_to_library
done

# --- An item that asks to scroll.
book=$(book_at 0 fxl-scrolled)
step Next
wait_for_section "$book" 2 || fail "fxl-scrolled: a turn did not lead to the item that scrolls (at $(position_of "$book"))"
shot fxl-scrolled-item
[[ "$(layout_of fxl-scrolled-item)" == scroll ]] || fail "fxl-scrolled: the item is not shown as a scroll: $(layout_of fxl-scrolled-item)"
entered=$(cfi_of "$book")
wheel 5 6
wait_for_section "$book" 2 || fail "fxl-scrolled: a few steps of the wheel left the item (at $(position_of "$book"))"
wait_until 10 cfi_is_not "$entered" || true
[[ "$(cfi_of "$book")" != "$entered" ]] || fail "fxl-scrolled: the wheel did not scroll the item (saved at $entered)"
shot fxl-scrolled-wheeled
[[ "$(layout_of fxl-scrolled-wheeled)" == scroll ]] || fail "fxl-scrolled: the item is no scroll after the wheel"
bookmark_page "$book"
bookmark_holds "$book" "Scrolling paragraph" || fail "fxl-scrolled: Ctrl+B kept no bookmark of the scrolled place"
wheel_until "$book" 3 5 200 || fail "fxl-scrolled: the wheel did not go on to the next page at the item's end: $(cfi_of "$book")"
shot fxl-scrolled-on
page_on fxl-scrolled-on left 8c1414 || fail "fxl-scrolled: the page after the item is not shown"
# A search hit in the item: gone to, in the scroll, and outlined.
after_input xdotool key ctrl+shift+f || fail "Ctrl+Shift+F opened no search"
xdotool type --delay 30 "lanternfish"
after_input xdotool key Return || fail "the search showed nothing"
shot fxl-scrolled-search
left_at=$(cfi_of "$book")
xdotool mousemove 700 200 click 1
wait_until 30 cfi_is_not "$left_at" || true
wait_until_screen_settles
shot fxl-scrolled-hit
wait_for_section "$book" 2 || fail "fxl-scrolled: the search hit did not lead to the item (at $(position_of "$book"))"
red=$(convert "$(png fxl-scrolled-hit)" -crop 900x560+0+60 +repage -fx '(r>0.75&&g<0.35&&b<0.35)?1:0' -format '%[fx:round(mean*w*h)]' info:)
((red > 100)) || fail "fxl-scrolled: the hit is not outlined ($red red pixels)"
[[ "$(layout_of fxl-scrolled-hit)" == scroll ]] || fail "fxl-scrolled: the item is not a scroll when a hit leads there: $(layout_of fxl-scrolled-hit)"
after_input xdotool key Escape || fail "Escape did not close the search"
left_at=$(cfi_of "$book")
back_to_library
stop_program

# Started again, the book opens at the hit's place, in the scroll.
run_program
book_at 0 fxl-scrolled >/dev/null
again=$(cfi_of "$book")
[[ "$again" == "$left_at" ]] || fail "fxl-scrolled: reopened at '$again', left at '$left_at'"
shot fxl-scrolled-reopened
[[ "$(layout_of fxl-scrolled-reopened)" == scroll ]] || fail "fxl-scrolled: reopened, the item is not a scroll: $(layout_of fxl-scrolled-reopened)"
stop_program
echo "reader fixed-layout items: ok (screenshots in $ARTIFACTS)"
