#!/usr/bin/env bash
# End to end in the real program: Tab through a book's links turns its
# pages. A book of one chapter whose only link stands some pages in (and
# some pages before its end) is opened at its start; Tab gives that link the focus, and the reader shows
# the page that holds it whole, as a turn shows a page, and stores it as the
# place: Right and then Left from there come back to that very place. (The
# engine scrolled the pages to the link by itself, between two pages, and no
# place was told.) The screenshots are kept in ARTIFACTS.
#   reader_tab_links_window_e2e_test.sh PROGRAM BQ_INVOKE ARTIFACTS
set -euo pipefail

source "$(dirname "$0")/window_opening.sh" tab-links "$@"

PYTHONPATH="$(dirname "$0")" python3 - "$WORK/links.epub" <<'BOOK'
import sys
from epub_zip import write_one_page_book
text = "The tide came in over the quay while the lamps were lit one by one along the harbour wall. " * 6
body = "<h1>Harbour</h1>" + "".join(f"<p>{text}</p>" for _ in range(24))
body += '<p>The keeper kept a <a href="#log">log of the tides</a> by the door.</p>'
body += '<p id="log">The log.</p>' + "".join(f"<p>{text}</p>" for _ in range(12))
write_one_page_book(sys.argv[1], "Tab Links", "urn:uuid:0b8e1f36-2c4d-4a57-9e61-7d3f0a2b5c18", body, "p { margin: 0 0 1em; }")
BOOK

declare -A ENTRY_OF
import_entries "$WORK" "links links.epub"

run_program
book=$(book_at 0 links)
opened=$(position_of "$book")
xdotool key Tab
wait_until 20 moved_from "$book" "$opened" || { shot tab-unmoved; fail "Tab to the link some pages in stored no place: $opened"; }
wait_until_screen_settles || true
shot tabbed
at_link=$(position_of "$book")
[[ "$at_link" != " 0" && "${at_link#* }" != 0 ]] || fail "the page of the link is stored at the book's start: $at_link"
xdotool key Right
wait_until 20 moved_from "$book" "$at_link" || fail "Right from the link's page stored no place: $at_link"
turned=$(position_of "$book")
xdotool key Left
wait_until 20 moved_from "$book" "$turned" || fail "Left back stored no place: $turned"
wait_until_screen_settles || true
shot back
back=$(position_of "$book")
[[ "$back" == "$at_link" ]] || fail "the link's page was not a whole page: Right and Left came back to $back, not $at_link"
stop_program
echo "reader tab links: ok"
