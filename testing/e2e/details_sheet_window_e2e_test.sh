#!/usr/bin/env bash
# End to end in the real program: a book's details sheet beside another
# book whose title is very long (pandoc books). The "Move notes to another
# edition" row offers that title, yet the sheet keeps to its width: the
# arrow keys that turn pages, pressed while the sheet is open, do not
# scroll it sideways (the sheet looks the same after them).
# Then, with the keyboard alone and read over AT-SPI as a screen reader
# reads it: the sheet's "Mark finished today" stores the mark and keeps the
# focus on its button, now "Mark as not finished"; after a restart the
# book's cover is named (and marked) "Finished".
# The sheet's Delete asks first: Tab goes round the question's two buttons
# alone (the window behind it inert), and Escape gives the focus back to
# Delete, the book kept. Going to the Search view closes the sheet.
# Screenshots are left in ARTIFACTS.
#   details_sheet_window_e2e_test.sh PROGRAM BQ_INVOKE ARTIFACTS
set -euo pipefail

source "$(dirname "$0")/atspi_session.sh" "$1" "$2" "$3" Xvfb xdotool import compare dbus-run-session pandoc sqlite3
SHOT_PREFIX=details-sheet
PROGRAM_SESSION=""
source "$here/window_session.sh"
unset NO_AT_BRIDGE
source "$here/atspi_keys.sh"

printf '# One\n\nThe tide came in over the quay.\n' >"$WORK/short.md"
pandoc "$WORK/short.md" --metadata title="Quay" -t epub3 -o "$WORK/short.epub"
long="The Harbour Master's Complete and Unabridged Register of Every Tide, Lamp, Gull and Vessel Seen From the Quay Wall in the Years of the New Lighthouse"
pandoc "$WORK/short.md" --metadata title="$long" -t epub3 -o "$WORK/long.epub"
import_book "$WORK/short.epub"
import_book "$WORK/long.epub"
invoke update_setting '{"key":"library.sort.v1","value":"{\"field\":\"title\",\"order\":\"ascending\"}"}' >/dev/null ||
  fail "update_setting"

await_registry
run_program
# The library tab, then "Quay" (first by title): its details sheet.
xdotool mousemove 31 190 click 1
wait_until_screen_settles
after_input xdotool mousemove 160 290 click 1 || fail "the cover opened no details sheet"
shot open
# The keys reach the page in the order sent: once the screen stands still
# after them, what they did (nothing, when all is well) is on it.
xdotool key Right Right Right Left Right Right
wait_until_screen_settles
shot keys
# The sheet is the window's right 420 pixels.
changed=$(compare -metric AE -crop 400x600+490+0 "$ARTIFACTS/$SHOT_PREFIX-open.png" "$ARTIFACTS/$SHOT_PREFIX-keys.png" null: 2>&1 || true)
(( ${changed%%.*} < 500 )) || fail "the details sheet scrolled with the arrow keys ($changed pixels changed)"
# The page was taking keys: Escape, sent after the arrows, closes the sheet.
after_input xdotool key Escape || fail "the details sheet took no keys: Escape did not close it"

quay=$(sql "SELECT uuid FROM books WHERE title = 'Quay'")
after_input xdotool mousemove 160 290 click 1 || fail "the cover opened no details sheet again"
xdotool mousemove 600 780
key_until_focused Tab "Mark finished today"
xdotool key space
wait_for_sql "SELECT finished_at IS NOT NULL FROM book_stats WHERE book_uuid = '$quay'" 1 30 ||
  fail "the sheet's button stored no finished mark"
probe wait "len(t['focused']) == 1 and t['focused'][0]['name'] == 'Mark as not finished'" 10 >/dev/null ||
  fail "the focus left the finished button: $(probe tree)"
wait_until_screen_settles
shot finished
key_until_focused shift+Tab "Delete"
xdotool key space
probe wait "len(t['focused']) == 1 and t['focused'][0]['name'] == 'Cancel'" 10 >/dev/null ||
  fail "the question to delete took no focus: $(probe tree)"
# Cancel, Delete, then Cancel again rather than the sidebar or the grid.
xdotool key Tab Tab
probe wait "len(t['focused']) == 1 and t['focused'][0]['name'] == 'Cancel'" 10 >/dev/null ||
  fail "Tab left the question to delete: $(probe tree)"
shot question
xdotool key Escape
probe wait "len(t['focused']) == 1 and t['focused'][0]['name'] == 'Delete' and 'Cancel' not in str(t)" 10 >/dev/null ||
  fail "Escape gave the focus back to no Delete: $(probe tree)"
[[ "$(sql "SELECT COUNT(*) FROM books WHERE uuid = '$quay'")" == 1 ]] || fail "the question closed with Escape deleted the book"
# The sheet belongs to the library: the Search tab closes it rather than
# showing the search over half the window.
probe wait "'Book details' in t['dialogs']" 10 >/dev/null || fail "the details sheet is not read as open: $(probe tree)"
xdotool mousemove 31 95 click 1
probe wait "t['focused'] and t['focused'][0]['name'] == 'Search the library' and 'Book details' not in t['dialogs']" 10 >/dev/null ||
  fail "the details sheet stayed open over the Search view: $(probe tree)"
stop_program

run_program
xdotool mousemove 31 190 click 1
wait_until_screen_settles
key_until_focused Tab "Quay EPUB Finished"
shot finished-after-restart
stop_program
echo "PASS"
