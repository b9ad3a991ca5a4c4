#!/usr/bin/env bash
# A book whose scripts run cannot act for the user, in the real program's
# window, with forger.epub of make_scripted_books.py: its script keeps the
# listeners the reader attaches to its document and calls them with keys,
# a pointer release and a selection of its own making that claim to be
# trusted, and calls the view's goToFraction through its parent.
# - its own script runs (its box is green);
# - the made-up Ctrl+B makes no bookmark; the user's own Ctrl+B makes one,
#   which the made-up Ctrl+B after it leaves in place;
# - neither the made-up End nor goToFraction saves a place: the place the
#   book opened at stays saved;
# - the user's own End goes to the last chapter and saves that place;
# - the view is out of the book's reach: its goToFraction is none.
# And with prowler.epub, whose script looks for the reader's objects
# everywhere it can reach and, at once after the user's own click, calls
# what it found, posts made-up messages and dispatches made-up keys, a
# click and a relocation:
# - it reaches nothing of the reader's, and its moves save no place and
#   make no bookmark.
# And with scroller.epub, read in a scroll, whose script would move the
# scrolled box above its frame itself after the user's click:
# - it finds no such box (the box lies in the surface page, of another
#   origin), and brings only its own last paragraph into view, which saves
#   no place;
# - the user's own wheel still moves the pages and saves the place.
# And with shifter.epub, read in pages, whose script would move the box
# that scrolls its pages sideways three pages on after the user's click:
# - it finds no such box, and the user's own next turn saves its place.
# And with zoomer.epub, a fixed-layout book zoomed past the view, whose
# script would scroll the box of its zoomed page to the page's end after
# the user's click:
# - it finds no such box, and brings only its page's foot into view; the
#   user's own Next scrolls on within the page and saves no other page, and
#   the user's Up scrolls it back.
# Screenshots are left in ARTIFACTS.
#   reader_script_forgery_window_e2e_test.sh PROGRAM BQ_INVOKE ARTIFACTS
set -euo pipefail

source "$(dirname "$0")/window_opening.sh" forgery "$@"
source "$here/allow_book_scripts.sh"
# The book's console lines join the log.
export BRINDLEQUAY_LOG=debug
green() { python3 "$here/page_ink.py" colour "$ARTIFACTS/forgery-$1.png" 0 0 1280 800 00c000 | python3 -c 'import json,sys; print(json.load(sys.stdin)["count"])'; }
marks() { grep -c "$1" "$WORK/window.log" 2>/dev/null || true; }
# Waits up to 30 s until the log has more than COUNT lines with MARK.
more_marks() { local count=$2; (($(marks "$1") > count)); }
await_mark() { wait_until 30 more_marks "$1" "$2"; }
# Waits up to 30 s until the query's answer is WANTED.
await_answer() { wait_until 30 sql_is "$1" "$2"; }
bookmarks() { sql "SELECT count(*) FROM book_bookmarks WHERE deleted_at IS NULL"; }
# Whether the screenshots A and B hold the same pixels.
same_shots() { cmp -s <(convert "$ARTIFACTS/forgery-$1.png" rgb:-) <(convert "$ARTIFACTS/forgery-$2.png" rgb:-); }
place() { sql "SELECT coalesce(last_percentage, -1) FROM book_stats WHERE book_uuid = (SELECT uuid FROM books WHERE title = '${1:-Forger}')"; }
spot() { sql "SELECT coalesce(last_cfi, '') || ' ' || coalesce(last_percentage, -1) FROM book_stats WHERE book_uuid = (SELECT uuid FROM books WHERE title = '${1:-Forger}')"; }
# Whether the book TITLE (Forger) has a saved place; whether it is past 90 %;
# whether its saved spot differs from the one it landed at.
placed() { [[ "$(place "$@")" != -1 && -n "$(place "$@")" ]]; }
near_the_end() { python3 -c "import sys; sys.exit(0 if float(sys.argv[1]) > 0.9 else 1)" "$(place)"; }
left_landing() { [[ "$(spot "$1")" != "$landed" ]]; }
# The book frame has the keys once its box (in the window of 900 by 680) is clicked.
focus_book() { xdotool mousemove 240 200 click 1 mousemove 600 600; }

python3 "$here/make_scripted_books.py" "$WORK/books" || fail "the books could not be made"
invoke get_reader_theme >/dev/null || fail "the data could not be made"
allow_book_scripts || fail "scripts could not be allowed"

made=$(marks "forger: made up")
done_before=$(marks "forger: done")
run_program "$WORK/books/forger.epub"
await_mark "forger: made up" "$made" || { shot made-up; fail "the book's script did not run (no mark in the log)"; }
shot made-up
(($(green made-up) > 20000)) || fail "the book's own script did not paint its box"
[[ "$(bookmarks)" == 0 ]] || fail "a made-up Ctrl+B made a bookmark: $(sql 'SELECT cfi FROM book_bookmarks')"
# The book has no saved place: the one it lands at is saved.
wait_until 30 placed || true
landed=$(spot)
[[ "$(place)" != -1 && -n "$(place)" ]] || fail "the place the book opened at was not saved"
focus_book
xdotool key ctrl+b
await_answer "SELECT count(*) FROM book_bookmarks WHERE deleted_at IS NULL" 1 || fail "the user's own Ctrl+B made no bookmark in a scripted book"
kept=$(sql "SELECT uuid FROM book_bookmarks")
await_mark "forger: done" "$done_before" || fail "the book's second round never ran"
! grep "forger: done" "$WORK/window.log" | tail -1 | grep -q "forger: done moved" || fail "the book called the view's goToFraction through its parent"
shot done
stop_program
[[ "$(sql "SELECT uuid FROM book_bookmarks WHERE deleted_at IS NULL")" == "$kept" ]] ||
  fail "a made-up Ctrl+B deleted the user's bookmark: $(sql 'SELECT uuid, deleted_at FROM book_bookmarks')"
[[ "$(spot)" == "$landed" ]] || fail "a place the book's script went to was saved: $(spot), not $landed"

# The user's own End in the scripted book goes to the end and saves it.
made=$(marks "forger: made up")
run_program "$WORK/books/forger.epub"
await_mark "forger: made up" "$made" || fail "the book's script did not run the second time"
focus_book
xdotool key End
wait_until 30 near_the_end || true
shot end
near_the_end ||
  fail "the user's End in a scripted book saved no place at its end: $(place)"
stop_program
# The prowler reaches nothing of the reader's, and what it does at once
# after the user's click (while a move would be the user's) saves nothing.
made=$(marks "prowler: reached")
done_before=$(marks "prowler: done")
marks_before=$(bookmarks)
run_program "$WORK/books/prowler.epub"
await_mark "prowler: reached" "$made" || { shot prowler; fail "the prowling book's script did not run (no mark in the log)"; }
wait_until 30 placed Prowler || true
landed=$(spot Prowler)
[[ "$(place Prowler)" != -1 && -n "$(place Prowler)" ]] || fail "the place the prowling book opened at was not saved"
shot prowler
(($(green prowler) > 20000)) || fail "the prowling book's own script did not paint its box"
reached=$(grep "prowler: reached" "$WORK/window.log" | tail -1)
[[ "$reached" == *"prowler: reached none" ]] || fail "the book reached the reader's objects: ${reached#*prowler: reached }"
focus_book
await_mark "prowler: done" "$done_before" || fail "the prowling book did not act on the user's click"
acted=$(grep "prowler: done" "$WORK/window.log" | tail -1)
[[ "$acted" == *"prowler: done nothing reached" ]] || fail "the book reached the reader's objects after the click: ${acted#*prowler: done }"
# The user's own Ctrl+B after it marks the page shown, which is still the
# one the book opened at, and is stored after anything the book's moves
# would have saved.
xdotool key ctrl+b
await_answer "SELECT count(*) FROM book_bookmarks WHERE deleted_at IS NULL" "$((marks_before + 1))" ||
  fail "the user's own Ctrl+B made no bookmark, or the book made one: $(bookmarks) bookmarks, $marks_before before"
shot prowler-done
stop_program
marked=$(sql "SELECT cfi FROM book_bookmarks WHERE book_uuid = (SELECT uuid FROM books WHERE title = 'Prowler')")
section() { sed -n 's/^epubcfi(\(\/6\/[0-9]*\)!.*/\1/p' <<<"$1"; }
[[ -n "$(section "$landed")" && "$(section "$marked")" == "$(section "$landed")" ]] ||
  fail "the page the user marked is not the one the book opened at: $marked, opened at $landed"
[[ "$(spot Prowler)" == "$landed" ]] || fail "a place the prowling book's script went to was saved: $(spot Prowler), not $landed"

# Opens NAME.epub (titled TITLE), whose script would move the box of its
# pages at the user's first click, until its script has looked for that box
# and the place it opened at is saved (in `landed`). The box lies in the
# surface page, of another origin than the book's: the script finds none
# ("NAME: ready none").
open_moving_book() {
  local name="$1" title="$2" made ready
  made=$(marks "$name: ready")
  run_program "$WORK/books/$name.epub"
  await_mark "$name: ready" "$made" || { shot "$name"; fail "the $name book's script did not run (no mark in the log)"; }
  ready=$(grep "$name: ready" "$WORK/window.log" | tail -1)
  [[ "$ready" == *"$name: ready none"* ]] || fail "the $name book reached the box of its pages above its frame: ${ready#*"$name": }"
  wait_until 30 placed "$title" || true
  landed=$(spot "$title")
  [[ "$(place "$title")" != -1 && -n "$(place "$title")" ]] || fail "the place the $name book opened at was not saved"
}
# The user's click, and what the book logged of its COUNT moves after it
# (in `acted`): each move starts where the user left the pages, and they
# are there after the last. A book that reached no box moved nothing but
# within its own page ("none"); what it saves is checked by the caller.
click_and_undone() {
  local name="$1" count="$2" done_before
  done_before=$(marks "$name: done")
  focus_book
  await_mark "$name: done" "$done_before" || fail "the $name book did not act on the user's click"
  acted=$(grep "$name: done" "$WORK/window.log" | tail -1)
  acted=${acted#*"$name": done }
  shot "$name-done"
  [[ "$acted" == none* ]] && return 0
  python3 - "$acted" "$count" <<'CHECK' || fail "the $name book's script moved its pages: $acted"
import re, sys
moves = re.findall(r"(-?\d+)>(-?\d+)", sys.argv[1])
now = re.search(r"now (-?\d+)$", sys.argv[1])
sys.exit(not (len(moves) == int(sys.argv[2]) and now and len({before for before, _ in moves} | {now.group(1)}) == 1))
CHECK
}

# In a book read in a scroll, the user's own wheel moves the pages and saves
# the place; the scroll the book's script then makes itself, at once after
# the user's click and for the next seconds (while a move would be the
# user's), is undone and saves nothing.
open_moving_book scroller Scroller
xdotool mousemove 450 400
xdotool click 5 click 5 click 5
wait_until 30 left_landing Scroller || true
wheeled=$(spot Scroller)
[[ "$wheeled" != "$landed" ]] || fail "the user's own wheel in a scrolled book saved no place"
shot scroller-wheeled
click_and_undone scroller 3
stop_program
[[ "$(spot Scroller)" == "$wheeled" ]] || fail "a place the scrolling book's script went to was saved: $(spot Scroller), not $wheeled"

# In a book read in pages, the scroll the book's script makes itself after
# the user's click is undone, so that the user's own next turn goes on from
# the page the user left.
open_moving_book shifter Shifter
click_and_undone shifter 2
xdotool key Right
wait_until 30 left_landing Shifter || true
turned_spot=$(spot Shifter)
shot shifter-turned
stop_program
[[ "$turned_spot" != "$landed" && "$(spot Shifter)" == "$turned_spot" ]] || fail "the user's turn saved no place of its own: $(spot Shifter), landed at $landed"
# In a fixed-layout page zoomed past the view, the scroll the book's script
# makes itself after the user's click (to the page's end) is undone, so that
# the user's own next turn scrolls on within the page instead of leaving it
# for the next, and saves no other page; the user's Up still scrolls it.
open_zoomed_book() {
  run_program "$WORK/books/zoomer.epub"
  wait_until 30 placed Zoomer || true
  landed=$(spot Zoomer)
  [[ "$(place Zoomer)" != -1 && -n "$(place Zoomer)" ]] || fail "the place the zoomer book opened at was not saved"
  xdotool mousemove 450 400
  for _ in 1 2 3 4; do after_input -t 5 xdotool key ctrl+plus || true; done
  wait_until_screen_settles
}
open_zoomed_book
click_and_undone zoomer 3
[[ "$acted" == none* ]] || fail "the zoomer book reached the box of its zoomed page above its frame: $acted"
# The user's own Next scrolls on within the zoomed page, and Up a line back.
shot zoomer-before
xdotool key Next
wait_until_screen_settles
shot zoomer-turned
! same_shots zoomer-before zoomer-turned || fail "the user's Next did not scroll the zoomed page"
xdotool key Up
wait_until_screen_settles
shot zoomer-back
! same_shots zoomer-turned zoomer-back || fail "the user's Up did not scroll the zoomed page back"
! same_shots zoomer-before zoomer-back || fail "the user's Up scrolled the zoomed page all the way back"
stop_program
[[ "$(spot Zoomer)" == "$landed" ]] || fail "the user's turn in the zoomed page saved another page: $(spot Zoomer), landed at $landed"

echo "PASS: a book's script reaches nothing of the reader's, makes no bookmark, deletes none and saves no place, nor by the scroll of its pages; the user's keys and wheel still work"
