#!/usr/bin/env bash
# Books whose content alone, with no script, takes more than the reader can
# give it to lay out, in the real program's window, with the books of
# make_heavy_books.py and the web process's size bound lowered for the test
# through BRINDLEQUAY_WEB_PROCESS_BOUND_MB:
# - grower.epub's second chapter, laid out ahead while the first is shown,
#   grows the process and holds its thread (the reader cuts each string a
#   book's sheet generates to 256 characters, so where it grew by hundreds
#   of MB a second it now holds the thread at about 100 MB; either stop
#   serves): within a bounded time the
#   reader is loaded again, the process never grew far past the bound, the
#   second chapter is replaced by the notice and the first and third read;
#   after that stop no chapter is laid out ahead, so the fourth reads
#   without the fifth, as heavy, being prepared behind it; turned to, the
#   fifth is the second stop of that opening, after which the reader says
#   the book cannot be shown instead of opening it again; Back then leads
#   to the library;
# - holder.epub's second chapter, laid out ahead while the first is shown,
#   holds the page's main thread without growing: the reader is loaded
#   again once the thread has spent its limit without answering, the
#   chapter is replaced by the notice, the first and third read, and Back
#   leads to the library.
# Screenshots are left in ARTIFACTS.
#   reader_heavy_book_window_e2e_test.sh PROGRAM BQ_INVOKE ARTIFACTS
set -euo pipefail

source "$(dirname "$0")/window_opening.sh" heavy-book "$1" "$2" "$3" pgrep
source "$here/web_process_sizes.sh"
count() { python3 "$here/page_ink.py" colour "$ARTIFACTS/heavy-book-$1.png" 0 0 1280 800 "$2" | python3 -c 'import json,sys; print(json.load(sys.stdin)["count"])'; }
blue() { count "$1" 0000e0; }
yellow() { count "$1" e0e000; }
# A chapter's box shows: its colour covers more than 20000 pixels.
shows() { (($("$1" "$2") > 20000)); }
# The text lines on the page (the notice is a line or two of text alone).
text_lines() { python3 "$here/page_ink.py" lines "$ARTIFACTS/heavy-book-$1.png" 0 0 900 680 | grep -c top || true; }
# The notice: a line or two of text, none of the chapters' boxes.
notice() { (($(blue "$1") < 100 && $(yellow "$1") < 100)) && (($(text_lines "$1") >= 1 && $(text_lines "$1") <= 3)); }
stops() { grep -c "while it showed a book: its web process is ended" "$WORK/window.log" || true; }
# Waits up to SECONDS for more than COUNT stops of a book shown; prints how
# long the wait took (ms), or fails saying WHAT was not stopped.
wait_for_stop() {
  local count=$1 seconds=$2 what=$3 started
  started=$(date +%s%3N)
  until (($(stops) > count)); do
    (($(date +%s%3N) - started < seconds * 1000)) || fail "$what was not stopped within $seconds s"
    kill -0 "$app_pid" || fail "the program ended"
    sleep 0.1
  done
  echo $(($(date +%s%3N) - started))
}
# Whether the window shows the library (no book is named in its title).
in_library() { [[ -z "$(window_book)" ]]; }
# Turns to the next (KEY Right) or previous chapter until the screenshot
# NAME shows what CHECK says, pressing again while it does not.
turn_until() {
  local key=$1 name=$2 check=$3
  for i in $(seq 40); do
    shot "$name"
    "$check" "$name" && return 0
    ((i % 4 == 1)) && xdotool key "$key"
    sleep 0.5
  done
  return 1
}
is_blue() { shows blue "$1"; }
is_yellow() { shows yellow "$1"; }
# From the first chapter or the second, one of which shows after the stop
# of BOOK's second: the second shows the notice, the third reads, and back
# again.
reads_around() {
  turn_until Right "$1-notice" notice || fail "the second chapter of $1 was not replaced by the notice"
  turn_until Right "$1-three" is_yellow || fail "the chapter after the notice of $1 does not read"
  turn_until Left "$1-notice-again" notice || fail "the notice of $1 is not shown again going back"
  turn_until Left "$1-one-again" is_blue || fail "the first chapter of $1 does not read going back"
}

python3 "$here/make_heavy_books.py" "$WORK/books" || fail "the books could not be made"
bound_mb=600
export BRINDLEQUAY_WEB_PROCESS_BOUND_MB=$bound_mb

# The grower: stopped for its size or its held thread, twice in one opening.
sample_peak "$WORK/books/grower.epub" &
run_program "$WORK/books/grower.epub"
took=$(wait_for_stop 0 90 "the grown chapter")
echo "the grown chapter was stopped $took ms after the book was shown; its web processes peaked at $(($(cat "$WORK/peak_kb") / 1024)) MB"
(($(cat "$WORK/peak_kb") / 1024 < bound_mb * 2)) || fail "a process grew to $(($(cat "$WORK/peak_kb") / 1024)) MB, far past the bound of $bound_mb MB"
grep -q -E "past the bound of $bound_mb MB while it showed a book|did not answer for [0-9]+ ms .* while it showed a book" "$WORK/window.log" ||
  fail "the grown chapter was stopped for neither its size nor its held thread"
wait_for_log "\\[timing\\] surface:landed" 60 "$(grep -n "while it showed a book" "$WORK/window.log" | tail -1 | cut -d: -f1)" || true
reads_around grower
# The fourth chapter reads, the fifth not fetched behind it, even once the
# page has stood still; turned to, the fifth is the second stop of the
# opening. The book is then not shown again.
turn_until Right grower-three-again is_yellow || fail "the third chapter does not read again"
turn_until Right grower-four is_blue || fail "the fourth chapter does not read"
wait_until_screen_settles || true
fifth_fetched() { grep -q "GET /book/.*/five.xhtml" "$WORK/window.log"; }
! fifth_fetched || fail "the fifth chapter was laid out ahead of the fourth after the first stop"
shot grower-four-read
is_blue grower-four-read && (($(stops) == 1)) || fail "the fourth chapter was not left shown"
for _ in 1 2 3 4 5 6; do
  xdotool key Right
  wait_until 5 fifth_fetched && break
done
fifth_fetched || fail "the fifth chapter was not turned to"
wait_for_stop 1 90 "the second grown chapter" >/dev/null
grep -q "saying the book cannot be shown" "$WORK/window.log" || fail "the second stop of the opening was not the last"
wait_for_log "reader open failed|\\[timing\\] surface:landed" 60 "$(grep -n "while it showed a book" "$WORK/window.log" | tail -1 | cut -d: -f1)" || true
wait_until_screen_settles || true
shot grower-refused
((($(blue grower-refused) < 100) && ($(yellow grower-refused) < 100))) || fail "the book was shown again after its second stop"
(($(text_lines grower-refused) >= 1)) || fail "the reader does not say the book cannot be shown"
(($(stops) == 2)) || fail "the grown book was stopped $(stops) times"
back_to_library
wait_until 20 in_library || fail "Back did not lead to the library after the second stop"
kill -0 "$app_pid" || fail "the program ended"
stop_program

# The holder: stopped once its thread spent its limit without answering.
: >"$WORK/window.log"
started=$(date +%s%3N)
run_program "$WORK/books/holder.epub"
took=$(wait_for_stop 0 180 "the held chapter")
echo "the held chapter was stopped $(($(date +%s%3N) - started)) ms after the program started on the book"
grep -q "did not answer for .* while it showed a book" "$WORK/window.log" || fail "the held chapter was not stopped for holding the page"
wait_for_log "\\[timing\\] surface:landed" 60 "$(grep -n "while it showed a book" "$WORK/window.log" | tail -1 | cut -d: -f1)" || true
reads_around holder
(($(stops) == 1)) || fail "the held book was stopped $(stops) times"
back_to_library
wait_until 20 in_library || fail "Back did not lead to the library after the stop"
kill -0 "$app_pid" || fail "the program ended"
stop_program
echo "PASS: a book whose content grows the reader past its bound, or holds its thread, is stopped, with the chapter replaced by the notice and the rest readable"
