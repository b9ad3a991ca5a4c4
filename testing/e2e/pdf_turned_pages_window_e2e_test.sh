#!/usr/bin/env bash
# End to end in the real program: a PDF turned page by page shows each
# page's own text layer, highlights and search hits on the pages turned to,
# past the few pages the reader keeps prepared around the one shown. The
# book is opened at its first page and turned with Right to its fifth (the
# place stored at each turn); a highlight stored on the fifth page at a
# range that points at other text is found again there by its text, stored
# on that page and drawn in its colour; a search for two words found
# together only on that page outlines them there; turned back with Left to
# the second page, the place stored is that page's. The screenshots are
# kept in ARTIFACTS.
#   pdf_turned_pages_window_e2e_test.sh PROGRAM BQ_INVOKE ARTIFACTS
set -euo pipefail

PROGRAM="$1"
BQ="$2"
ARTIFACTS="$3"
for tool in Xvfb xdotool import convert dbus-run-session sqlite3 python3 groff ps2pdf pdftotext pdfinfo; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done
WORK="$(mktemp -d)"
SHOT_PREFIX=pdf-turned-pages
source "$(dirname "$0")/window_session.sh"

bash "$(dirname "$0")/make_printed_pdf.sh" "$WORK/printed.pdf" "Harbour Turned" 17 20
pages=$(pdfinfo "$WORK/printed.pdf" | awk '/^Pages:/ {print $2}')
((pages >= 7)) || fail "the PDF made has $pages pages, fewer than seven"
# Three words from inside the sixth line of the fifth page, and two words
# of a middle line of that page found together nowhere else in the book.
read -r inside unique <<<"$(pdftotext "$WORK/printed.pdf" - | python3 -c '
import collections, sys
pages = sys.stdin.read().split("\f")
words = " ".join(page.replace("-\n", "") for page in pages).split()
pairs = collections.Counter(zip(words, words[1:]))
lines = [l.split() for l in pages[4].splitlines() if len(l.split()) >= 5]
inside = "_".join(lines[5][1:4])
print(inside, next(a + "_" + b for line in lines[20:40] for a, b in zip(line[1:-2], line[2:-1])
                   if pairs[(a, b)] == 1 and a.isalpha() and b.isalpha()))
')"
inside=${inside//_/ }
unique=${unique//_/ }
[[ -n "$inside" && -n "$unique" ]] || fail "no words read from the PDF's fifth page"

import_book "$WORK/printed.pdf"
book=$(sql "SELECT uuid FROM books LIMIT 1")
[[ -n "$book" ]] || fail "the import added no book"
# The range points at the first line of the fifth page's text.
old_range="epubcfi(/6/10!/4/2/4,/2/1:0,/2/1:3)"
python3 - "$DATA/data.db" "$book" "$inside" "$old_range" <<'PY'
import sqlite3, sys
path, book, inside, rng = sys.argv[1:]
db = sqlite3.connect(path)
db.execute("INSERT INTO book_highlights(uuid, book_uuid, source_type, cfi_range, text, color, style, created_at, updated_at, sync_status) "
           "VALUES('fifth', ?, 'reader', ?, ?, '#F6D768', 'highlight', 1, 1, 'synced')", (book, rng, inside))
db.commit()
PY

run_program
open_book_at 0
xdotool mousemove 890 600
# Each turn's place stored before the next.
on_page() { [[ "$(position_of "$book")" =~ ^epubcfi\(/6/$((($1 + 1) * 2))[\!\)] ]]; }
turn_to() {
  local key="$1" page="$2"
  xdotool key "$key"
  wait_until 20 on_page "$page" || { shot "not-at-$page"; fail "$key did not turn to page $((page + 1)): $(position_of "$book")"; }
}
on_page 0 || wait_until 20 on_page 0 || fail "the book did not open at its first page: $(position_of "$book")"
for page in 1 2 3 4; do turn_to Right "$page"; done

# The highlight of the fifth page, found again there by its text.
moved() { [[ "$(sql "SELECT count(*) FROM book_highlights WHERE uuid = 'fifth' AND cfi_range LIKE 'epubcfi(/6/10!%' AND cfi_range <> '$old_range'")" == 1 ]]; }
wait_until 30 moved || fail "the fifth page's highlight was not found on it: $(sql "SELECT cfi_range FROM book_highlights")"
tinted_enough() {
  import -window root "$WORK/page.png"
  (($(python3 "$(dirname "$0")/page_ink.py" tint "$WORK/page.png" 0 0 900 680 F6D768 | python3 -c 'import json, sys; print(json.load(sys.stdin)["count"])') > 100))
}
wait_until 20 tinted_enough || { shot fifth; fail "the fifth page's highlight is not drawn on it"; }
wait_until_screen_settles
shot fifth

# A search for words found together on the fifth page only: the hit
# outlined there.
field() { python3 -c 'import json, sys; print(json.loads(sys.argv[1])[sys.argv[2]])' "$1" "$2"; }
after_input xdotool key ctrl+shift+f || fail "Ctrl+Shift+F opened no search"
xdotool type --delay 30 "$unique"
after_input xdotool key Return || fail "the search showed nothing"
press 700 200
shot hit
outlined=$(python3 "$(dirname "$0")/page_ink.py" colour "$ARTIFACTS/$SHOT_PREFIX-hit.png" 0 0 900 680 E00000)
(($(field "$outlined" count) > 60)) || fail "the search hit '$unique' is not outlined on the fifth page: $outlined"
on_page 4 || fail "the search hit is not on the fifth page: $(position_of "$book")"

# Back to the second page, through pages let go on the way.
xdotool key Escape
for page in 3 2 1; do turn_to Left "$page"; done
wait_until_screen_settles
shot second
stop_program
echo "pdf turned pages e2e: ok"
