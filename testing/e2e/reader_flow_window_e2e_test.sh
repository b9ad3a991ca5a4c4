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
# - a scrolled-continuous book scrolls on with the wheel from its first
#   chapter into the second.
# Screenshots are left in ARTIFACTS.
#   reader_flow_window_e2e_test.sh PROGRAM BQ_INVOKE ARTIFACTS
set -euo pipefail

PROGRAM="$1"
BQ="$2"
ARTIFACTS="$3"
for tool in Xvfb xdotool import convert dbus-run-session sqlite3 python3; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done
WORK="$(mktemp -d)"
SHOT_PREFIX=flow
source "$(dirname "$0")/window_session.sh"
here="$(dirname "$0")"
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
wait_step "$book" 2 || fail "the wheel left the first chapter: $(cfi_of "$book")"
[[ "$(cfi_of "$book")" != "$opened" ]] || fail "the wheel did not scroll the chapter (saved at $opened)"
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

# One scroll through the whole book: the wheel goes on into chapter two.
run_program "$WORK/books/flow-continuous.epub"
continuous=$(sql "SELECT uuid FROM books WHERE title = 'Flow Continuous'")
shot continuous-first
[[ "$(layout_of continuous-first)" == scroll ]] || fail "the scrolled-continuous book is not shown as a scroll: $(layout_of continuous-first)"
wheel_until "$continuous" 4 5 200 step_of || fail "the wheel did not scroll on into the second chapter: $(step_of "$continuous")"
shot continuous-on
[[ "$(layout_of continuous-on)" == scroll ]] || fail "the second chapter of the continuous book is not a scroll: $(layout_of continuous-on)"
# And back up into the first.
wheel_until "$continuous" 2 4 200 step_of || fail "the wheel did not scroll back into the first chapter: $(step_of "$continuous")"
stop_program
echo "PASS"
