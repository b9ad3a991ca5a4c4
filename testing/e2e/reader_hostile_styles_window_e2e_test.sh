#!/usr/bin/env bash
# Small books whose styles would hold the reader's page (make_hostile_style_books.py:
# selectors matched over long runs of siblings, cells spanning rows no table
# holds, an animation of thousands of keyframes, blocks in columns nested
# deep, shadows blurred and spread a million pixels; two of them also as KF8 books whose chapters link a sheet that holds
# those styles), each opened in the real program's window: its first chapter shows
# its first page with the box above the costly content, where the reader's
# guard stopped the held page at 20 s and showed a notice in its place; the
# guard stops nothing, and a key turns the page. Screenshots are left in
# ARTIFACTS.
# HOSTILE_BOOKS, when set, names the books of those to open.
#   reader_hostile_styles_window_e2e_test.sh PROGRAM BQ_INVOKE BQ_TEST_BOOKS ARTIFACTS
set -euo pipefail

TEST_BOOKS="$3"
source "$(dirname "$0")/window_opening.sh" hostile-styles "$1" "$2" "$4"
source "$here/hostile_pages.sh"

python3 "$here/make_hostile_style_books.py" "$WORK/books" "$TEST_BOOKS" || fail "the books could not be made"
for name in ${HOSTILE_BOOKS:-nth-last.epub general-siblings.epub row-spans.epub keyframes.epub nested-columns.epub far-shadows.epub nth-last.azw3 keyframes.azw3}; do
  opens_and_turns "$name"
  stop_program
done
echo "PASS: books whose styles would hold the reader show their first page and turn it at once"
