#!/usr/bin/env bash
# Going to a printed page by its number in the real program's window, with
# the book of make_page_list_book.py opened from the command line and the
# keyboard alone: the Contents (F9), Shift+Tab to its page field, a number
# and Enter.
# - page 10, in the third chapter, is shown: the saved place is in that
#   chapter and the panel has closed (the book listed its pages, and the
#   reader offered no way to them);
# - page 99, which the book does not list, leaves the place where it was
#   and says so under the field.
# Screenshots are left in ARTIFACTS.
#   reader_page_list_window_e2e_test.sh PROGRAM ARTIFACTS
set -euo pipefail

source "$(dirname "$0")/window_program_opening.sh" "$1" "$2" Xvfb xdotool import dbus-run-session python3 sqlite3
shot() { import -window root "$ARTIFACTS/page-list-$1.png"; }
python3 "$here/make_page_list_book.py" "$WORK/books" || fail "the book could not be made"
saved_place() { sql "SELECT coalesce(last_cfi, '') FROM book_stats"; }
# Whether the saved place is in the spine's fourth item, the third chapter.
in_third_chapter() { [[ "$(saved_place)" == "epubcfi(/6/8"* ]]; }
# The Contents, the page field before its first entry, then PAGE and Enter.
ask_page() {
  after_input xdotool key F9 || true
  xdotool key shift+Tab
  xdotool type "$1"
  after_input xdotool key Return || true
}

run_program "$WORK/books/pages.epub"
shot opened
ask_page 10
shot page-10
wait_until 20 in_third_chapter || fail "page 10 was not shown: the saved place is $(saved_place)"
place=$(saved_place)
ask_page 99
shot page-99
# The line under the field starts at the panel's inner edge (the page's
# text behind a closed panel would run in from the region's left).
said=$(python3 "$here/page_ink.py" box "$ARTIFACTS/page-list-page-99.png" 566 138 334 26)
python3 - "$said" <<'CHECK' || fail "nothing is said under the page field of a page the book lacks: $said"
import json, sys
box = json.loads(sys.argv[1])
sys.exit(0 if box and 572 <= box["left"] <= 586 and box["right"] - box["left"] >= 80 else 1)
CHECK
[[ "$(saved_place)" == "$place" ]] || fail "a page the book lacks moved the place from $place to $(saved_place)"
echo "PASS: a printed page is reached by its number from the Contents"
