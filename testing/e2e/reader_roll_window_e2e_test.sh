#!/usr/bin/env bash
# A fixed-layout book of pictures that asks to be read as one scroll
# (make_roll_book.py's roll.epub), in the real program's window, at two
# window sizes:
# - its pages stand one under another, each as wide as the page area, with
#   nothing between them: a column down the middle of the screenshot holds
#   only the pages' colours, two of them at the seam, in page order;
# - the wheel scrolls on from page to page and the saved place follows; Page
#   Down scrolls a screen further on;
# - reopened, the book shows the page of its saved place;
# - the Contents goes to a page of the scroll, which it puts at the top.
# The same strip asked for by each itemref's flow, and by a reflowable
# package whose itemrefs each fix their page, is the same scroll: the pages
# stacked as wide as the window at opening and after the wheel (they were
# shown in spreads, and one picture high a screen).
# And with roller.epub, the same book scripted (scripts allowed), whose
# pages' script tries to scroll the roll itself at once after the user's
# click and 0.6 s later:
# - it reaches no box above its frame (the roll lies in the surface page,
#   of another origin), the view stays at the first page and no place is
#   saved;
# - the user's own wheel, Page Down and Contents still move it and save.
# Screenshots are left in ARTIFACTS.
#   reader_roll_window_e2e_test.sh PROGRAM BQ_INVOKE ARTIFACTS
set -euo pipefail

source "$(dirname "$0")/window_opening.sh" roll "$@"
source "$here/page_checks.sh"
source "$here/allow_book_scripts.sh"
# The book's console lines join the log.
export BRINDLEQUAY_LOG=debug

mapfile -t COLOURS < <(python3 "$here/make_roll_book.py" "$WORK/books") || fail "the book could not be made"

# The page (counted from 1) of the saved place of BOOK, 0 before there is one.
page_of() { section_of "$1"; }
# Waits up to 20 s until the saved place of BOOK is in a page that TEST
# (an arithmetic test of p) holds for.
wait_page() {
  local p
  for _ in $(seq 40); do
    p=$(page_of "$1")
    (($2)) && return 0
    sleep 0.5
  done
  return 1
}
# Turns the wheel down over the pages of BOOK two notches at a time (less
# than a page at any window size), each move's place saved before the next,
# until the saved place is page WANT; fails where the saved place stops
# following the wheel or passes WANT, having skipped it.
wheel_on_to() {
  local book=$1 want=$2 before p
  xdotool mousemove 450 360
  for _ in $(seq 60); do
    before=$(position_of "$book")
    xdotool click --repeat 2 --delay 80 5
    wait_until 10 moved_from "$book" "$before" || { echo "the saved place stayed at $before"; return 1; }
    p=$(page_of "$book")
    ((p == want)) && return 0
    ((p < want)) || { echo "the saved place passed page $want: $(position_of "$book")"; return 1; }
  done
  echo "the saved place did not reach page $want: $(position_of "$book")"
  return 1
}
# The pages down the column x = X of screenshot SHOT between Y0 and Y1, in
# order, one a line ("3" for page 3, "-" for a run of any other colour),
# runs of a few pixels (the pages' antialiased seam) left out.
column_pages() {
  convert "$ARTIFACTS/$SHOT_PREFIX-$1.png" -crop "1x$(($4 - $3))+$2+$3" +repage -depth 8 txt:- | python3 -c '
import re, sys
colours = [tuple(map(int, c.split())) for c in sys.argv[1:]]
runs = []
for line in sys.stdin:
    m = re.search(r"\((\d+),(\d+),(\d+)", line)
    if not m or line.startswith("#"):
        continue
    px = tuple(map(int, m.groups()))
    near = [i + 1 for i, c in enumerate(colours) if max(abs(a - b) for a, b in zip(px, c)) <= 12]
    name = str(near[0]) if near else "-"
    if runs and runs[-1][0] == name:
        runs[-1][1] += 1
    else:
        runs.append([name, 1])
for name, count in runs:
    if count > 3:
        print(name, count)
' "${COLOURS[@]}"
}
# The check of the stack in screenshot SHOT, the page area between Y0 and
# Y1 at X: only pages, at least two, each the one after the last.
stacked() {
  local shot=$1 x=$2 y0=$3 y1=$4 pages last=0 name count n=0
  pages=$(column_pages "$shot" "$x" "$y0" "$y1")
  while read -r name count; do
    [[ "$name" == - ]] && { echo "not a page at run $((n + 1)) of: $(echo $pages)"; return 1; }
    ((last == 0 || name == last + 1)) || { echo "pages out of order: $(echo $pages)"; return 1; }
    last=$name
    n=$((n + 1))
  done <<<"$pages"
  ((n >= 2)) || { echo "one page only: $(echo $pages)"; return 1; }
}
# The page under the point (X, Y) of screenshot SHOT, 0 for none.
page_at() {
  convert "$ARTIFACTS/$SHOT_PREFIX-$1.png" -crop "1x1+$2+$3" +repage -depth 8 txt:- | python3 -c '
import re, sys
colours = [tuple(map(int, c.split())) for c in sys.argv[1:]]
m = re.search(r"\((\d+),(\d+),(\d+)", sys.stdin.read().splitlines()[-1])
px = tuple(map(int, m.groups()))
print(next((i + 1 for i, c in enumerate(colours) if max(abs(a - b) for a, b in zip(px, c)) <= 12), 0))
' "${COLOURS[@]}"
}
# The width of the page colour's run along the row y = Y of screenshot SHOT.
row_width() {
  convert "$ARTIFACTS/$SHOT_PREFIX-$1.png" -crop "x1+0+$2" +repage -fx "(abs(r-$3/255)<0.05&&abs(g-$4/255)<0.05&&abs(b-$5/255)<0.05)?1:0" -format '%[fx:round(mean*w)]' info:
}

# The window's size, "W H".
window_size() { xdotool getwindowgeometry "$(xdotool search --onlyvisible --name 'Quay (Strip|Roller)' | head -1)" | sed -n 's/ *Geometry: \([0-9]*\)x\([0-9]*\)/\1 \2/p'; }
window_size_is() { [[ "$(window_size)" == "$1" ]]; }
# The checks of screenshot SHOT at the window's size: the pages stacked
# down the middle, as wide as the window; prints the page a third of the
# way down.
stack_holds() {
  local w h third colour
  read -r w h < <(window_size)
  stacked "$1" $((w / 2)) 0 $((h - 4)) || return 1
  third=$(page_at "$1" $((w / 2)) $((h / 3)))
  ((third > 0)) || { echo "no page a third of the way down"; return 1; }
  read -r -a colour <<<"${COLOURS[third - 1]}"
  local width
  width=$(row_width "$1" $((h / 3)) "${colour[@]}")
  ((width >= w - 20)) || { echo "page $third is $width of $w pixels wide"; return 1; }
  echo "$third"
}

run_program "$WORK/books/roll.epub"
book=$(sql "SELECT uuid FROM books WHERE title = 'Quay Strip'")
[[ -n "$book" ]] || fail "the book was not added"
wait_page "$book" "p == 1" || fail "the book did not open at its first page: $(position_of "$book")"
xdotool mousemove 300 300
shot_until opened stack_holds >/dev/null || fail "the pages are not one stack at opening: $(stack_holds opened)"
[[ "$(stack_holds opened)" == 1 ]] || fail "the first page is not shown at opening: $(stack_holds opened)"

# The wheel scrolls on from page to page; the saved place follows.
why=$(wheel_on_to "$book" 4) || fail "the wheel did not scroll on to the fourth page: $why"
shot_until wheeled stack_holds >/dev/null || fail "the pages are not one stack after the wheel: $(stack_holds wheeled)"
# Page Down goes on by a screen.
before=$(page_of "$book")
xdotool key Next
wait_page "$book" "p > $before" || fail "Page Down did not scroll on from page $before: $(position_of "$book")"
shown=$(page_of "$book")

# At another size the pages are as wide as the window again, the page at
# the top of the view still there.
read -r w _ < <(window_size)
shot_until paged stack_holds >/dev/null || fail "the pages are not one stack after Page Down: $(stack_holds paged)"
top=$(page_at paged $((w / 2)) 4)
xdotool windowsize "$(xdotool search --onlyvisible --name 'Quay Strip' | head -1)" 760 740
wait_until 10 window_size_is "760 740" || fail "the window was not resized: $(window_size)"
shot_until resized stack_holds >/dev/null || fail "the pages are not one stack in the resized window: $(stack_holds resized)"
[[ "$(page_at resized 380 4)" == "$top" ]] || fail "the resize moved page $top from the top of the view: $(page_at resized 380 4) is there"
shown=$(stack_holds resized)
wait_page "$book" "p == $shown" || fail "the saved place is not page $shown, shown after the resize: $(position_of "$book")"
stop_program

# Reopened, the book shows the page of its saved place.
run_program "$WORK/books/roll.epub"
xdotool mousemove 300 300
shot_until reopened stack_holds >/dev/null || fail "the pages are not one stack on reopening: $(stack_holds reopened)"
[[ "$(stack_holds reopened)" == "$shown" ]] || fail "reopened at page $(stack_holds reopened), not at the saved page $shown"
# The Contents goes to a page of the scroll: its third entry (Strip 9),
# reached with the keys as the top bar's rows may move the panel down, puts
# that page at the top of the view.
after_input xdotool key F9 || fail "F9 showed no contents"
xdotool key Home Down Down Return
wait_page "$book" "p == 9" || fail "the Contents did not go to page 9: $(position_of "$book")"
at_top() { [[ "$(page_at "$1" 40 4)" == 9 ]]; }
shot_until contents at_top || fail "the Contents' page 9 is not at the top of the view: page $(page_at contents 40 4) is"
stop_program

for shape in "strip-itemrefs:Quay Strip by Itemref" "strip-pages:Quay Strip by Page"; do
  run_program "$WORK/books/${shape%%:*}.epub"
  strip=$(sql "SELECT uuid FROM books WHERE title = '${shape#*:}'")
  [[ -n "$strip" ]] || fail "${shape#*:} was not added"
  wait_page "$strip" "p == 1" || fail "${shape#*:} did not open at its first page: $(position_of "$strip")"
  xdotool mousemove 300 300
  shot_until "${shape%%:*}-opened" stack_holds >/dev/null ||
    fail "the pages of ${shape#*:} are not one stack at opening: $(stack_holds "${shape%%:*}-opened")"
  why=$(wheel_on_to "$strip" 4) || fail "the wheel did not scroll ${shape#*:} on to the fourth page: $why"
  shot_until "${shape%%:*}-wheeled" stack_holds >/dev/null ||
    fail "the pages of ${shape#*:} are not one stack after the wheel: $(stack_holds "${shape%%:*}-wheeled")"
  stop_program
done

# The scripted roll's script reaches no box to move and saves nothing; the
# user's own moves still scroll the roll and save.
allow_book_scripts || fail "scripts could not be allowed"
logged() { (($(grep -c "$1" "$WORK/window.log" || true) > $2)); }
ready_before=$(grep -c "roller: ready" "$WORK/window.log" || true)
done_before=$(grep -c "roller: done" "$WORK/window.log" || true)
run_program "$WORK/books/roller.epub"
roller=$(sql "SELECT uuid FROM books WHERE title = 'Quay Roller'")
wait_until 30 logged "roller: ready" "$ready_before" || fail "the scripted roll's script did not run (no mark in the log)"
ready=$(grep "roller: ready" "$WORK/window.log" | tail -1)
# The scrolled box lies in the surface page, of another origin than the
# book's: the script finds none.
[[ "$ready" == *"roller: ready none" ]] || fail "the scripted roll reached the scrolled box above its pages: ${ready#*roller: }"
wait_page "$roller" "p == 1" || fail "the scripted roll did not open at its first page: $(position_of "$roller")"
landed=$(position_of "$roller")
xdotool mousemove 300 300 click 1
wait_until 30 logged "roller: done" "$done_before" || fail "the scripted roll did not act on the user's click"
acted=$(grep "roller: done" "$WORK/window.log" | tail -1)
acted=${acted#*roller: done }
python3 - "$acted" <<'CHECK' || fail "the scripted roll's script moved the roll: $acted"
import re, sys
moves = re.findall(r"(-?\d+)>(-?\d+)", sys.argv[1])
now = re.search(r"now (-?\d+)$", sys.argv[1])
sys.exit(not (len(moves) == 2 and now and all(a == b == now.group(1) == "-1" for a, b in moves)))
CHECK
xdotool mousemove 300 300
shot_until held stack_holds >/dev/null || fail "the pages are not one stack after the script's moves: $(stack_holds held)"
[[ "$(stack_holds held)" == 1 ]] || fail "the script's moves left page $(stack_holds held) shown, not the first"
[[ "$(position_of "$roller")" == "$landed" ]] || fail "a place the roll's script moved to was saved: $(position_of "$roller"), not $landed"
wheel_until "$roller" 3 5 200 page_of || fail "the user's wheel did not scroll the scripted roll on: $(position_of "$roller")"
before=$(page_of "$roller")
xdotool key Next
wait_page "$roller" "p > $before" || fail "Page Down did not scroll the scripted roll on from page $before: $(position_of "$roller")"
after_input xdotool key F9 || fail "F9 showed no contents"
xdotool key Home Down Down Return
wait_page "$roller" "p == 9" || fail "the Contents did not take the scripted roll to page 9: $(position_of "$roller")"
stop_program
[[ "$(page_of "$roller")" == 9 ]] || fail "the scripted roll's saved place is not the Contents' page 9: $(position_of "$roller")"
echo "PASS"
