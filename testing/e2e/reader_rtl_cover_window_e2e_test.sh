#!/usr/bin/env bash
# End to end in the real program, the reflowable right-to-left books of
# testing/epub/make_rtl_cover_books.py (Japanese books whose documents set no
# direction of their own, the cover page in each shape they come in): each
# opens from the library grid with its cover on the right half of the
# two-page view, where a right-to-left book starts; the page turn to the
# left goes on into the book (the saved place moves), and the turn back to
# the right shows the cover on the right half again. What each page shows
# is measured in its screenshot (page_ink.py). Screenshots are left in
# ARTIFACTS.
#   reader_rtl_cover_window_e2e_test.sh PROGRAM BQ_INVOKE ARTIFACTS
set -euo pipefail

source "$(dirname "$0")/window_opening.sh" rtl-cover "$@"

python3 "$(dirname "$0")/../epub/make_rtl_cover_books.py" "$WORK/books" >/dev/null || fail "the books could not be made"
BOOKS=()
for name in svg-cover img-vertical spread-right spread-center horizontal; do
  BOOKS+=("$name $name.epub")
done
declare -A ENTRY_OF
import_entries "$WORK/books" "${BOOKS[@]}"

run_program
xdotool mousemove 31 190 click 1
wait_until_screen_settles
shot grid
declare -A SEEN
count=${#BOOKS[@]}
for i in $(seq 0 $((count - 1))); do
  open_book_at "$i"
  book=$(reading)
  [[ -n "$book" && -z "${SEEN[$book]:-}" ]] || { shot "failed-at-$i"; fail "no book opened from grid position $i"; }
  SEEN[$book]=1
  read -r name _ <<<"${ENTRY_OF[$book]}"
  shot "$name-opened"
  ink_on_right_half_only "$name-opened" || fail "$name: the cover is not on the right half"
  opened=$(position_of "$book")
  turned=$(turn_until_moved "$book" Left "$opened" 1)
  shot "$name-turned"
  [[ -n "${turned%% *}" && "$turned" != "$opened" ]] ||
    fail "$name: the turn to the left did not go on into the book ('$opened' then '$turned')"
  xdotool key Right
  wait_until 10 moved_from "$book" "$turned" || true
  shot_until "$name-back" ink_on_right_half_only || fail "$name: the turn back does not show the cover on the right half"
  back_to_library
done
stop_program
echo "reader right-to-left covers: ok (screenshots in $ARTIFACTS)"
