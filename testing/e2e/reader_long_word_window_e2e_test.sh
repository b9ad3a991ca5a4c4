#!/usr/bin/env bash
# A chapter holding one run of hundreds of thousands of characters with no
# break in it (make_long_word_books.py: letters, and Chinese characters its
# style sheet keeps together, in EPUB; letters in FB2), in the real
# program's window: the turns reach it and it shows its text, broken at the
# column's edge, while the reader answers (the bars show under the pointer,
# the next page turns, Ctrl+W closes the book), and the program never finds
# the page held. Screenshots are left in ARTIFACTS.
#   reader_long_word_window_e2e_test.sh PROGRAM BQ_INVOKE ARTIFACTS
set -euo pipefail

source "$(dirname "$0")/window_opening.sh" long-word "$@"

python3 "$here/make_long_word_books.py" "$WORK/books" || fail "the books could not be made"
# By title: Long Fb2, Long Keepall, Long Word.
names=(fb2 keepall word)
import_book "$WORK/books/long-fb2.fb2"
for name in keepall word; do import_book "$WORK/books/long-$name.epub"; done
invoke update_setting '{"key":"library.sort.v1","value":"{\"field\":\"title\",\"order\":\"ascending\"}"}' >/dev/null ||
  fail "update_setting"
source "$here/part_turns.sh"

run_program
for at in 0 1 2; do
  name=${names[$at]}
  open_book_at "$at"
  book=$(reading)
  [[ -n "$book" ]] || { shot "$name-not-opened"; fail "the book at grid position $at did not open"; }
  xdotool mousemove 450 340
  wait_until_screen_settles
  # (the FB2 book's run is in its first section)
  if [[ "$name" != fb2 ]]; then
    turn_to "$book" 4
    wait_until_screen_settles
  fi
  shot "$name-long"
  (($(page_lines "$name-long") >= 6)) || fail "$name: the chapter of the long run shows no lines of it"
  after_input -t 10 xdotool mousemove 450 22 || { shot "$name-no-bars"; fail "$name: the bars did not show under the pointer"; }
  xdotool mousemove 450 340
  wait_until_screen_settles
  before=$(position_of "$book")
  [[ "$(turn_until_moved "$book" Right "$before" 1)" != "$before" ]] || fail "$name: the next page of the long run did not turn"
  after_input -t 10 xdotool key ctrl+w || fail "$name: Ctrl+W did not close the book"
  closed() { [[ -z "$(window_book)" ]]; }
  wait_until 20 closed || { shot "$name-not-closed"; fail "$name: the window is still named after the book"; }
  after_input -t 5 xdotool key Escape || true
done
stop_program
! grep -q "did not answer" "$WORK/window.log" || fail "the program found the reader page held: $(grep -m1 'did not answer' "$WORK/window.log")"
echo "PASS: a chapter of a run too long to hyphenate shows at once, and the reader answers throughout"
