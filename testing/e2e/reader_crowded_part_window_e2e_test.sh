#!/usr/bin/env bash
# A chapter of more elements than the web view can lay out, in the real
# program's window, with the books of make_crowded_books.py (three chapters
# of forty paragraphs, the second a million empty paragraphs, one paragraph
# of a million one-letter elements, or one of 150,000 of them in one word,
# which the engine takes time square in its elements to break into lines,
# 100,000 disclosures or 300 players with controls, which the engine builds
# trees of their own for: a few kilobytes zipped, megabytes unpacked). The turns from the first chapter reach the second, which shows
# the short page that says it is damaged instead of holding the page's
# thread for minutes; meanwhile and after, the reader answers: the bars show
# under the pointer, the turns go on into the third chapter, whose
# paragraphs read as usual, and Ctrl+W closes the book. Screenshots are
# left in ARTIFACTS.
#   reader_crowded_part_window_e2e_test.sh PROGRAM BQ_INVOKE ARTIFACTS
set -euo pipefail

source "$(dirname "$0")/window_opening.sh" crowded-part "$@"

python3 "$here/make_crowded_books.py" "$WORK/books" || fail "the books could not be made"
# By title: Crowded Details, Crowded Empty, Crowded Players, Crowded Spans,
# Crowded Word.
names=(details empty players spans word)
for name in "${names[@]}"; do import_book "$WORK/books/crowded-$name.epub"; done
invoke update_setting '{"key":"library.sort.v1","value":"{\"field\":\"title\",\"order\":\"ascending\"}"}' >/dev/null ||
  fail "update_setting"
source "$here/part_turns.sh"

run_program
for at in "${!names[@]}"; do
  name=${names[$at]}
  open_book_at "$at"
  book=$(reading)
  [[ -n "$book" ]] || { shot "$name-not-opened"; fail "the book at grid position $at did not open"; }
  xdotool mousemove 450 340
  wait_until_screen_settles
  shot "$name-opened"
  (($(page_lines "$name-opened") >= 6)) || fail "$name: the first chapter shows no paragraphs"
  turn_to "$book" 4
  wait_until_screen_settles
  shot "$name-crowded"
  lines=$(page_lines "$name-crowded")
  ((lines >= 1 && lines <= 6)) || fail "$name: the crowded chapter shows $lines lines, not the short page that reports it"
  after_input -t 10 xdotool mousemove 450 22 || { shot "$name-no-bars"; fail "$name: the bars did not show under the pointer"; }
  xdotool mousemove 450 340
  wait_until_screen_settles
  turn_to "$book" 6
  wait_until_screen_settles
  shot "$name-after"
  (($(page_lines "$name-after") >= 6)) || fail "$name: the chapter after the crowded one shows no paragraphs"
  after_input -t 10 xdotool key ctrl+w || fail "$name: Ctrl+W did not close the book"
  closed() { [[ -z "$(window_book)" ]]; }
  wait_until 20 closed || { shot "$name-not-closed"; fail "$name: the window is still named after the book"; }
  # The book's detail sheet is still open over the grid.
  after_input -t 5 xdotool key Escape || true
done
stop_program
echo "PASS: a chapter of more elements than can be laid out reports it, and the reader answers throughout"
