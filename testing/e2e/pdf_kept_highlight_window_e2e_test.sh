#!/usr/bin/env bash
# End to end in the real program: highlights stored on a PDF's first page
# at ranges that point at other text (as ranges made on an earlier text
# layer do) are found again by their text when the page is shown: one of
# words inside a line, one of words across a line break, both stored at
# their new ranges on the same page under the same uuids, and drawn in
# their colour over those words, within the lines of the page's drawing;
# one whose text the page lacks stays stored as it was. A click on a
# highlight opens its menu, whose Note saves a note quoting it, the
# highlight still drawn; a word double-clicked on the page opens the
# selection menu, whose first colour highlights it there; a search hit on
# the page is outlined there, on one line. The screenshots are kept in
# ARTIFACTS.
#   pdf_kept_highlight_window_e2e_test.sh PROGRAM BQ_INVOKE ARTIFACTS
set -euo pipefail

PROGRAM="$1"
BQ="$2"
ARTIFACTS="$3"
for tool in Xvfb xdotool import convert dbus-run-session sqlite3 python3 groff ps2pdf pdftotext; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done
WORK="$(mktemp -d)"
SHOT_PREFIX=pdf-kept-highlight
source "$(dirname "$0")/window_session.sh"

bash "$(dirname "$0")/make_printed_pdf.sh" "$WORK/printed.pdf" "Harbour Printed" 11 3
# Words of the first page: three from inside its sixth line, and the last
# two of its eighth line with the first of the ninth.
read -r inside across <<<"$(pdftotext -f 1 -l 1 "$WORK/printed.pdf" - | python3 -c '
import sys
lines = [l.split() for l in sys.stdin.read().splitlines() if len(l.split()) >= 5]
print(" ".join(lines[5][1:4]).replace(" ", "_"), (" ".join(lines[7][-2:]) + "\n" + lines[8][0]).replace(" ", "_").replace("\n", "|"))
')"
inside=${inside//_/ }
across=${across//_/ }
across=${across//|/$'\n'}
# A word of a middle line of the first page found nowhere else in the book,
# for the search.
unique=$(pdftotext "$WORK/printed.pdf" - | python3 -c '
import collections, sys
pages = sys.stdin.read().split("\f")
count = collections.Counter(w for page in pages for w in page.replace("-\n", "").split())
lines = [l.split() for l in pages[0].splitlines() if len(l.split()) >= 5]
print(next(w for line in lines[20:40] for w in line[1:-1] if count[w] == 1 and len(w) >= 5 and w.isalpha()))
')
[[ -n "$inside" && -n "$across" && -n "$unique" ]] || fail "no words read from the PDF's first page"
[[ "$across" != *-$'\n'* ]] || fail "the line break chosen splits a word"

import_book "$WORK/printed.pdf"
book=$(sql "SELECT uuid FROM books LIMIT 1")
[[ -n "$book" ]] || fail "the import added no book"
# Each range points at the first line of the page's text (its title).
old_range() { echo "epubcfi(/6/2!/4/2/4,/2/1:0,/2/1:$1)"; }
python3 - "$DATA/data.db" "$book" "$inside" "$across" "$(old_range 3)" "$(old_range 5)" "$(old_range 7)" <<'PY'
import sqlite3, sys
path, book, inside, across, r1, r2, r3 = sys.argv[1:]
db = sqlite3.connect(path)
for uuid, rng, text in (("inside", r1, inside), ("across", r2, across), ("missing", r3, "qqzx nowhere wvvk")):
    db.execute("INSERT INTO book_highlights(uuid, book_uuid, source_type, cfi_range, text, color, style, created_at, updated_at, sync_status) "
               "VALUES(?, ?, 'reader', ?, ?, '#F6D768', 'highlight', 1, 1, 'synced')", (uuid, book, rng, text))
db.commit()
PY

run_program
open_book_at 0
moved() { sql "SELECT count(*) FROM book_highlights WHERE deleted_at IS NULL AND uuid IN ('inside', 'across') AND cfi_range NOT LIKE '%/2/1:0,%'"; }
wait_for_sql "SELECT count(*) FROM book_highlights WHERE deleted_at IS NULL AND uuid IN ('inside', 'across') AND cfi_range NOT LIKE '%/2/1:0,%'" 2 30 || true
# The highlights drawn over the page once their ranges are stored.
tinted_enough() { (($(python3 "$(dirname "$0")/page_ink.py" tint "$WORK/page.png" 0 0 900 680 F6D768 | python3 -c 'import json, sys; print(json.load(sys.stdin)["count"])') > 300)); }
shows_tint() { import -window root "$WORK/page.png" && tinted_enough; }
wait_until 10 shows_tint || true
wait_until_screen_settles
import -window root "$WORK/page.ppm"
convert "$WORK/page.ppm" "$ARTIFACTS/$SHOT_PREFIX-page.png"
rows=$(sql "SELECT uuid || ' ' || cfi_range FROM book_highlights ORDER BY uuid")
[[ "$(moved)" == 2 ]] || fail "the highlights were not stored at the ranges of their text: $rows"
[[ "$(sql "SELECT count(*) FROM book_highlights WHERE deleted_at IS NULL")" == 3 ]] || fail "highlights were added or lost: $rows"
[[ "$(sql "SELECT cfi_range || ' ' || sync_status FROM book_highlights WHERE uuid = 'missing'")" == "$(old_range 7) synced" ]] ||
  fail "the highlight whose text is not on the page was changed: $rows"
for uuid in inside across; do
  [[ "$(sql "SELECT cfi_range FROM book_highlights WHERE uuid = '$uuid'")" == "epubcfi(/6/2!"* ]] || fail "$uuid left its page: $rows"
done

# The highlights in their colour over the page, within its lines of text:
# three lines' worth of words, none past the drawing's text.
ink() { python3 "$(dirname "$0")/page_ink.py" "$@"; }
field() { python3 -c 'import json, sys; print(json.loads(sys.argv[1])[sys.argv[2]])' "$1" "$2"; }
text_box=$(ink box "$ARTIFACTS/$SHOT_PREFIX-page.png" 0 0 900 680)
tinted=$(ink tint "$ARTIFACTS/$SHOT_PREFIX-page.png" 0 0 900 680 F6D768)
(($(field "$tinted" count) > 300)) || fail "the highlights are not drawn on the page: $tinted"
(($(field "$tinted" left) >= $(field "$text_box" left) - 2 && $(field "$tinted" right) <= $(field "$text_box" right) + 2)) ||
  fail "the highlights are drawn past the page's text: highlights $tinted, text $text_box"
(($(field "$tinted" bottom) - $(field "$tinted" top) < 60)) || fail "the highlights are drawn beyond their lines: $tinted"

# The highlight of words inside a line (the topmost): a click on it opens its
# menu, whose Note (right of its middle, above it) opens the editor.
top=$(field "$tinted" top)
first_line=$(ink tint "$ARTIFACTS/$SHOT_PREFIX-page.png" 0 "$top" 900 6 F6D768)
x=$((($(field "$first_line" left) + $(field "$first_line" right)) / 2))
press "$x" $((top + 4))
shot highlight-menu
press $((x + 36)) $((top - 31))
xdotool type --delay 30 "Lit at dusk"
xdotool key ctrl+Return
wait_for_sql "SELECT count(*) FROM notes WHERE deleted_at IS NULL AND content LIKE '%Lit at dusk%'" 1 30 || true
after_input -t 5 xdotool mousemove 890 600 || true
shot noted
[[ "$(sql "SELECT count(*) FROM notes n JOIN note_blocks b ON b.note_uuid = n.uuid WHERE n.deleted_at IS NULL AND n.content LIKE '%Lit at dusk%' AND json_extract(b.payload_json, '\$.highlight_uuid') = 'inside'")" == 1 ]] ||
  fail "no note quoting the highlight was saved: $(sql "SELECT content FROM notes")"
noted=$(ink tint "$ARTIFACTS/$SHOT_PREFIX-noted.png" 0 "$top" 900 6 F6D768)
(($(field "$noted" count) > 50)) || fail "the highlight with its note is not drawn: $noted"

# A word of a middle line double-clicked: the selection menu opens by it,
# and its first colour (the palette's yellow) highlights the word, stored
# on this page with the word's text and drawn over it.
word_line=$(ink lines "$ARTIFACTS/$SHOT_PREFIX-noted.png" 0 0 900 680 | python3 -c '
import json, sys
lines = json.load(sys.stdin)
left = min(l["left"] for l in lines)
# One line (not two run together), not indented.
line = next((l for l in lines if 380 <= l["top"] <= 480 and l["bottom"] - l["top"] <= 6 and l["left"] <= left + 2), None)
if line:
    print(line["left"], line["top"], line["bottom"])
')
read -r word_x word_top word_bottom <<<"$word_line"
[[ -n "$word_bottom" ]] || fail "no line of the page to select a word of"
word_y=$(((word_top + word_bottom) / 2))
after_input xdotool mousemove $((word_x + 3)) "$word_y" click --repeat 2 --delay 80 1 || fail "the double click on the page showed no menu"
shot selection-menu
swatch=$(ink colour "$ARTIFACTS/$SHOT_PREFIX-selection-menu.png" 0 $((word_top - 90)) 900 180 F6D768)
(($(field "$swatch" count) > 50)) || fail "no selection menu with its colours by the word: $swatch"
press $((($(field "$swatch" left) + $(field "$swatch" right)) / 2)) $((($(field "$swatch" top) + $(field "$swatch" bottom)) / 2))
wait_for_sql "SELECT count(*) FROM book_highlights WHERE deleted_at IS NULL" 4 30 || true
after_input -t 5 xdotool mousemove 890 600 || true
shot selection-highlighted
made=$(sql "SELECT text || '|' || cfi_range || '|' || color FROM book_highlights WHERE deleted_at IS NULL AND uuid NOT IN ('inside', 'across', 'missing')")
IFS='|' read -r made_text made_range made_colour <<<"$made"
[[ "$made_text" =~ ^[a-z]+$ ]] || fail "the selection's highlight does not hold one word: '$made'"
grep -qw -- "$made_text" <<<"$(pdftotext -f 1 -l 1 "$WORK/printed.pdf" -)" || fail "the highlighted word '$made_text' is not of the first page"
[[ "$made_range" == "epubcfi(/6/2!"* && "$made_colour" == "#F6D768" ]] || fail "the selection's highlight is not stored on the page in yellow: '$made'"
# Its range lies in the page's text layer, as the text read for a search has
# it: the page's drawing is no part of a word selected there.
[[ "$made_range" == "epubcfi(/6/2!/4/2/4/"* ]] || fail "the selection's highlight reaches out of the page's text: '$made'"
drawn=$(ink tint "$ARTIFACTS/$SHOT_PREFIX-selection-highlighted.png" 0 "$word_top" 900 $((word_bottom - word_top + 1)) F6D768)
(($(field "$drawn" count) > 20 && $(field "$drawn" left) <= word_x + 3 && $(field "$drawn" right) >= word_x + 3)) ||
  fail "the selection's highlight is not drawn over the word: $drawn"

# A search for a word of the page: its hit outlined on the page, on one line.
after_input xdotool key ctrl+shift+f || fail "Ctrl+Shift+F opened no search"
xdotool type --delay 30 "$unique"
after_input xdotool key Return || fail "the search showed nothing"
press 700 200
shot hit
outlined=$(ink colour "$ARTIFACTS/$SHOT_PREFIX-hit.png" 0 0 900 680 E00000)
(($(field "$outlined" count) > 60)) || fail "the search hit '$unique' is not outlined on the page: $outlined"
(($(field "$outlined" bottom) - $(field "$outlined" top) < 20 && $(field "$outlined" right) - $(field "$outlined" left) < 120)) ||
  fail "more than the word '$unique' is outlined: $outlined"
stop_program
echo "pdf kept highlight e2e: ok"
