#!/usr/bin/env bash
# Books that ask for a scroll, in the real program's window (the books of
# make_flow_books.py, opened from the command line):
# - a scrolled-doc book shows its first chapter as one scroll (a single
#   column across the window's middle, not two pages); the wheel scrolls
#   it and stops at its end; a bookmark and the saved place are kept
#   there; Page Down at its end goes to the second chapter, which its
#   itemref asks to show in pages (two columns);
# - a search hit in the scrolled chapter is gone to and outlined;
# - the toolbar's Scrolled view, pressed, shows the book in pages, and
#   the book opens in pages again after a restart: the reader's choice for
#   the book wins over the book's;
# - a scrolled-continuous book is one scroll: the wheel scrolls on from its
#   first chapter into the second and back with the end of the one and the
#   start of the other on the screen together (no blank screen, no jump to
#   the chapter's top), the saved place follows into the chapter on the
#   screen, Page Down goes across the seam the same way, the book opens
#   again in the chapter it was left in, and a search hit in the chapter
#   stacked above is gone to and outlined.
# Screenshots are left in ARTIFACTS.
#   reader_flow_window_e2e_test.sh PROGRAM BQ_INVOKE ARTIFACTS
set -euo pipefail

source "$(dirname "$0")/window_opening.sh" flow "$@"
source "$here/page_checks.sh"

python3 "$here/make_flow_books.py" "$WORK/books" || fail "the books could not be made"

# The spine item of the saved place (2 for the first chapter, 4, 6).
step_of() { sql "SELECT last_cfi FROM book_stats WHERE book_uuid = '$1'" | sed -n 's|^epubcfi(/6/\([0-9]*\)!.*|\1|p'; }
cfi_of() { sql "SELECT coalesce(last_cfi, '') FROM book_stats WHERE book_uuid = '$1'"; }
# Waits until the saved place of BOOK is in spine item STEP (up to 20 s).
step_is() { [[ "$(step_of "$1")" == "$2" ]]; }
wait_step() { wait_until 20 step_is "$1" "$2"; }

run_program "$WORK/books/flow-doc.epub"
book=$(sql "SELECT uuid FROM books WHERE title = 'Flow Doc'")
[[ -n "$book" ]] || fail "the book was not added"
shot doc-first
[[ "$(layout_of doc-first)" == scroll ]] || fail "the scrolled-doc book is not shown as a scroll: $(layout_of doc-first)"

# A few steps of the wheel scroll the chapter: the place moves on in it.
wait_step "$book" 2 || fail "the book did not open at its first chapter: $(cfi_of "$book")"
opened=$(cfi_of "$book")
wheel 5 6
# The place is saved a moment after the scroll stops.
moved() { [[ "$(cfi_of "$book")" != "$opened" ]]; }
wait_until 20 moved || fail "the wheel did not scroll the chapter (saved at $opened)"
[[ "$(step_of "$book")" == 2 ]] || fail "the wheel left the first chapter: $(cfi_of "$book")"
bookmark_page "$book"
bookmark_holds "$book" D1P || fail "Ctrl+B kept no bookmark of the scrolled page"
# Many more: the chapter ends and the wheel stays at its end.
wheel_until "$book" 4 5 150 step_of && fail "the wheel went past the end of a scrolled-doc chapter"
shot doc-end
[[ "$(step_of "$book")" == 2 ]] || fail "the wheel left the first chapter: $(step_of "$book")"
# Page Down at the end goes on to the second chapter, in pages.
xdotool key Next
wait_step "$book" 4 || fail "Page Down at the end of the chapter did not go on to the next: $(step_of "$book")"
shot doc-second
[[ "$(layout_of doc-second)" == pages ]] || fail "the chapter whose itemref asks for pages is not in pages: $(layout_of doc-second)"
stop_program

# Started again: the book opens where it was left, in pages there.
run_program "$WORK/books/flow-doc.epub"
wait_step "$book" 4 || fail "reopened away from the second chapter: $(step_of "$book")"

# A search hit in the first chapter: gone to, in the scroll, and outlined.
after_input xdotool key ctrl+shift+f || fail "Ctrl+Shift+F opened no search"
xdotool type --delay 30 "lighthouse"
after_input xdotool key Return || fail "the search showed nothing"
shot search
after_input xdotool mousemove 700 200 click 1 || fail "the hit led nowhere"
shot hit
wait_step "$book" 2 || fail "the search hit did not lead to the first chapter: $(step_of "$book")"
red=$(convert "$ARTIFACTS/$SHOT_PREFIX-hit.png" -crop 540x560+0+60 +repage -fx '(r>0.75&&g<0.35&&b<0.35)?1:0' -format '%[fx:round(mean*w*h)]' info:)
((red > 100)) || fail "the hit is not outlined in the scroll ($red red pixels)"
[[ "$(layout_of hit)" == scroll ]] || fail "the first chapter is not a scroll when a hit leads there: $(layout_of hit)"
after_input xdotool key Escape || fail "Escape did not close the search"

# The toolbar's Scrolled view: pressed, the scrolled chapter is in pages.
xdotool mousemove 450 340
after_input -t 5 xdotool mousemove 450 22 || true
shot toolbar
after_input xdotool mousemove 766 22 click 1 || fail "Scrolled view changed nothing"
after_input -t 5 xdotool mousemove 450 360 || true
shot chosen
[[ "$(layout_of chosen)" == pages ]] || fail "Scrolled view pressed off does not show pages: $(layout_of chosen)"
stop_program
run_program "$WORK/books/flow-doc.epub"
shot chosen-reopened
[[ "$(layout_of chosen-reopened)" == pages ]] || fail "the flow chosen for the book was not kept: $(layout_of chosen-reopened)"
stop_program

# One scroll through the whole book. The chapters' bars (blue at a
# chapter's start, green at its end) in a strip down the page's middle:
# "GREEN_TOP GREEN_BOTTOM BLUE_TOP BLUE_BOTTOM" of screenshot NAME, "-" for
# a colour not on it.
bars_of() {
  local shot="$ARTIFACTS/$SHOT_PREFIX-$1.png"
  python3 - "$(python3 "$here/page_ink.py" colour "$shot" 440 44 20 592 00b000)" \
    "$(python3 "$here/page_ink.py" colour "$shot" 440 44 20 592 0040ff)" <<'BARS'
import json, sys
green, blue = (json.loads(a) for a in sys.argv[1:])
print(*(str(v) if v is not None else "-" for v in (green["top"], green["bottom"], blue["top"], blue["bottom"])))
BARS
}
# Screenshot NAME again until two in a row are the same (the scroll has
# come to rest), for up to 10 s.
shot_settled() {
  local previous=""
  for _ in $(seq 40); do
    shot "$1"
    local now
    now=$(md5sum <"$ARTIFACTS/$SHOT_PREFIX-$1.png")
    [[ "$now" == "$previous" ]] && return 0
    previous=$now
    sleep 0.25
  done
}
# Scrolls with the wheel (BUTTON) two steps at a time until a screenshot
# shows a seam: one chapter's end (green) above the next one's start
# (blue), less than a third of the page apart; at most MAX times. The
# seam's bars are left in SEAM.
seam_seen() {
  local button="$1" max="$2" name="$3" i green_top green_bottom blue_top blue_bottom
  xdotool mousemove 450 360
  for ((i = 0; i < max; i++)); do
    # Two wheel steps at a hand's pace (see wheel in page_checks.sh).
    for _ in 1 2; do xdotool click "$button"; sleep 0.08; done
    shot_settled "$name"
    read -r green_top green_bottom blue_top blue_bottom <<<"$(bars_of "$name")"
    if [[ "$green_top" != - && "$blue_top" != - ]] && ((blue_top > green_bottom && blue_top - green_bottom < 200)); then
      SEAM="$green_top $green_bottom $blue_top $blue_bottom"
      return 0
    fi
  done
  return 1
}
run_program "$WORK/books/flow-continuous.epub"
continuous=$(sql "SELECT uuid FROM books WHERE title = 'Flow Continuous'")
shot continuous-first
[[ "$(layout_of continuous-first)" == scroll ]] || fail "the scrolled-continuous book is not shown as a scroll: $(layout_of continuous-first)"
wait_step "$continuous" 2 || fail "the continuous book did not open at its first chapter: $(cfi_of "$continuous")"
# The wheel: the end of chapter one and the start of chapter two on the
# screen together, then the place in chapter two.
seam_seen 5 150 continuous-seam || fail "the wheel never showed the end of chapter one with the start of chapter two (bars: $(bars_of continuous-seam))"
echo "seam going down: $SEAM"
wheel_until "$continuous" 4 5 60 step_of || fail "the wheel did not scroll on into the second chapter: $(step_of "$continuous")"
shot continuous-on
[[ "$(layout_of continuous-on)" == scroll ]] || fail "the second chapter of the continuous book is not a scroll: $(layout_of continuous-on)"
# And back up across the same seam into the first.
seam_seen 4 60 continuous-seam-up || fail "the wheel up never showed the seam again (bars: $(bars_of continuous-seam-up))"
echo "seam going up: $SEAM"
# Page Up and Page Down from there scroll a screen across the seam and back
# to the same screen, with the seam where it was.
seam=$SEAM
xdotool key Prior
shot_settled continuous-page-up
xdotool key Next
shot_settled continuous-page-back
[[ "$(bars_of continuous-page-back)" == "$seam" ]] || fail "Page Up then Page Down did not come back to the seam: $(bars_of continuous-page-back) (was $seam)"
wheel_until "$continuous" 2 4 60 step_of || fail "the wheel did not scroll back into the first chapter: $(step_of "$continuous")"
# Page Down goes on into the second chapter.
for _ in $(seq 8); do
  step_is "$continuous" 4 && break
  xdotool key Next
  wait_until 4 step_is "$continuous" 4 || true
done
[[ "$(step_of "$continuous")" == 4 ]] || fail "Page Down did not go on into the second chapter: $(step_of "$continuous")"
left_at=$(cfi_of "$continuous")
stop_program
# Opened again: in the second chapter, where it was left.
run_program "$WORK/books/flow-continuous.epub"
wait_step "$continuous" 4 || fail "the continuous book reopened away from the second chapter: $(cfi_of "$continuous")"
# The same start, to a line: the same paragraph, or the next one when the
# place left began in the last line of a paragraph, a sliver of it on the
# screen.
same_start() {
  python3 - "$1" "$2" <<'SAME'
import re, sys
def start(cfi):
    # the spine step, and the paragraph's step in the body (/4) of the
    # range's start (the common path and the start's own)
    m = re.match(r"epubcfi\((/6/\d+)!([^,]*),([^,]*),", cfi)
    steps = re.findall(r"/(\d+)", (m.group(2) + m.group(3))) if m else []
    return (m.group(1), int(steps[1])) if len(steps) > 1 else None
now, left = (start(c) for c in sys.argv[1:])
sys.exit(not (now and left and now[0] == left[0] and 0 <= now[1] - left[1] <= 2))
SAME
}
same_start "$(cfi_of "$continuous")" "$left_at" || fail "the continuous book reopened elsewhere: $(cfi_of "$continuous") (left at $left_at)"
# A search hit in the chapter above, stacked there: gone to and outlined.
after_input xdotool key ctrl+shift+f || fail "Ctrl+Shift+F opened no search in the continuous book"
xdotool type --delay 30 "harbour"
after_input xdotool key Return || fail "the search in the continuous book showed nothing"
xdotool mousemove 700 200 click 1
wait_step "$continuous" 2 || fail "the search hit did not lead back to the first chapter: $(step_of "$continuous")"
red_in() { convert "$ARTIFACTS/$SHOT_PREFIX-$1.png" -crop 540x560+0+60 +repage -fx '(r>0.75&&g<0.35&&b<0.35)?1:0' -format '%[fx:round(mean*w*h)]' info:; }
outlined() { (($(red_in "$1") > 100)); }
shot_until continuous-hit outlined || fail "the hit in the stacked chapter is not outlined ($(red_in continuous-hit) red pixels)"
xdotool key Escape
stop_program
echo "PASS"
