#!/usr/bin/env bash
# End to end in the real program, two Kindle books made by bq-test-books as
# other converters write them:
# - an AZW3 of text only (KF8 header, no EXTH boundary, no image or font
#   records, so its first resource record is 0xFFFFFFFF) opens from the
#   grid, shows its text (a bookmark of the page holds its words) and turns
#   a page;
# - a MOBI 6 book whose headings are large <font size> text inside small
#   heading blocks, in red: on its first page the heading's lines stand
#   apart and the paragraph below starts clear of the heading, measured on
#   the screenshot (rows with red ink against rows with dark ink);
# - a MOBI 6 book whose paragraphs sit in blockquotes nested five deep, as
#   a converter writes a left margin: its text is set across most of the
#   column, not in a strip of a few letters to a line.
# Screenshots are left in ARTIFACTS.
#   reader_kindle_window_e2e_test.sh PROGRAM BQ_INVOKE BQ_TEST_BOOKS ARTIFACTS
set -euo pipefail

PROGRAM="$1"
BQ="$2"
TEST_BOOKS="$3"
ARTIFACTS="$4"
for tool in Xvfb xdotool import convert dbus-run-session sqlite3 python3; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done
WORK="$(mktemp -d)"
SHOT_PREFIX=kindle
source "$(dirname "$0")/window_session.sh"

mkdir -p "$WORK/books"
"$TEST_BOOKS" azw3 "$WORK/books/eight.azw3" "Eight Bells" "Quay Writer" 4 || fail "bq-test-books azw3"
python3 - "$WORK/books/heads.html" <<'PY'
import sys
sentence = "The tide came in over the quay while the lamps were lit one by one along the harbour wall. "
heading = '<h3 height="0pt" width="0pt" align="center"><font size="7" color="#ff0000"><b>{}</b></font></h3>'
body = ''.join(f'<p width="18pt" height="0pt">{sentence * 4}</p>' for _ in range(6))
html = ('<html><head><guide></guide></head><body>' + heading.format('CHAPTER THE FIRST WITH A LONG NAME') +
        body + '<mbp:pagebreak/>' + heading.format('CHAPTER TWO') + body + '</body></html>')
open(sys.argv[1], 'w').write(html)
PY
"$TEST_BOOKS" mobi-html "$WORK/books/six.mobi" "Six Heads" "Quay Writer" "$WORK/books/heads.html" ||
  fail "bq-test-books mobi-html"
python3 - "$WORK/books/quotes.html" <<'PY'
import sys
sentence = "The tide came in over the quay while the lamps were lit one by one along the harbour wall. "
nested = '<blockquote height="10pt">' * 5 + '{}' + '</blockquote>' * 5
body = ''.join(nested.format(f'<p>{sentence * 3}</p>') for _ in range(8))
open(sys.argv[1], 'w').write('<html><head><guide></guide></head><body>' + body + '</body></html>')
PY
"$TEST_BOOKS" mobi-html "$WORK/books/quotes.mobi" "Twelve Quotes" "Quay Writer" "$WORK/books/quotes.html" ||
  fail "bq-test-books mobi-html"
import_book "$WORK/books/eight.azw3"
import_book "$WORK/books/quotes.mobi"
import_book "$WORK/books/six.mobi"
uuid_of() { sql "SELECT uuid FROM books WHERE title = '$1'"; }
azw3=$(uuid_of "Eight Bells")
mobi=$(uuid_of "Six Heads")
[[ -n "$azw3" && -n "$mobi" ]] || fail "the imports added no books ($(sql 'SELECT title FROM books'))"
invoke update_setting '{"key":"library.sort.v1","value":"{\"field\":\"title\",\"order\":\"ascending\"}"}' >/dev/null ||
  fail "update_setting"
# The reader names its window after the book.
window_title() { xdotool search --onlyvisible --class "" getwindowname %@ 2>/dev/null | grep -v '^$' | head -1; }
title_is() { [[ "$(window_title)" == "$1" ]]; }
wait_for_title() { wait_until 20 title_is "$1"; }

run_program
# Title order: "Eight Bells" first, "Six Heads" second.
open_book_at 0
wait_for_title "Eight Bells" || { shot azw3-failed; fail "the AZW3 did not open (window: $(window_title))"; }
shot azw3-opened
opened=$(position_of "$azw3")
bookmark_page "$azw3"
turned=$(turn_until_moved "$azw3" Right "$opened" 1)
shot azw3-turned
[[ -n "${turned%% *}" && "$turned" != "$opened" ]] || fail "the AZW3 did not turn ('$opened' then '$turned')"
bookmark_holds "$azw3" tide || fail "the AZW3's first page holds none of its text"
back_to_library

open_book_at 1
wait_for_title "Six Heads" || { shot mobi-failed; fail "the MOBI book did not open (window: $(window_title))"; }
wait_until_screen_settles
shot mobi-headings
convert "$ARTIFACTS/kindle-mobi-headings.png" -depth 8 "rgb:$WORK/page.rgb"
size=$(identify -format '%w %h' "$ARTIFACTS/kindle-mobi-headings.png")
python3 - "$WORK/page.rgb" $size <<'MEASURE' || fail "the MOBI heading's lines run together or into the text below"
import sys
path, width, height = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
data = open(path, 'rb').read()
# The left half of the reader window (900 pixels wide at the left of the
# screen) holds the first column: the heading and the text below it.
def kinds(y):
    red = dark = False
    for x in range(0, 450):
        r, g, b = data[3 * (y * width + x): 3 * (y * width + x) + 3]
        if r > 180 and g < 90 and b < 90:
            red = True
        elif r < 120 and g < 120 and b < 120:
            dark = True
    return red, dark
rows = [kinds(y) for y in range(height)]
red_rows = [y for y, (red, _) in enumerate(rows) if red]
if not red_rows:
    sys.exit('no heading ink on the page')
# Runs of rows with red ink: one per line of the heading.
runs = []
for y in red_rows:
    if runs and y == runs[-1][1] + 1:
        runs[-1][1] = y
    else:
        runs.append([y, y])
gaps = [b[0] - a[1] - 1 for a, b in zip(runs, runs[1:])]
below = next((y for y in range(runs[-1][1] + 1, height) if rows[y][1]), None)
print(f'heading lines (rows) {runs}, gaps {gaps}, text below from row {below}')
problems = []
if len(runs) < 3:
    problems.append(f'the heading shows {len(runs)} separate lines, not 3')
if any(g < 10 for g in gaps):
    problems.append(f'lines of the heading {gaps} pixels apart')
if below is None or below - runs[-1][1] < 16:
    problems.append(f'the text starts {None if below is None else below - runs[-1][1]} pixels below the heading')
for p in problems:
    print(p)
sys.exit(1 if problems else 0)
MEASURE
back_to_library

# Title order: "Twelve Quotes" third.
open_book_at 2
wait_for_title "Twelve Quotes" || { shot quotes-failed; fail "the MOBI book of blockquotes did not open (window: $(window_title))"; }
wait_until_screen_settles
shot quotes
convert "$ARTIFACTS/kindle-quotes.png" -depth 8 "rgb:$WORK/quotes.rgb"
size=$(identify -format '%w %h' "$ARTIFACTS/kindle-quotes.png")
python3 - "$WORK/quotes.rgb" $size <<'MEASURE' || fail "the MOBI book's nested blockquotes squeeze its text into a strip"
import sys
path, width, height = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
data = open(path, 'rb').read()
# The first column lies in the left half of the 900 pixel window, under its
# top bar: the widest run of dark ink across its rows.
xs = [x for y in range(44, 636) for x in range(0, 450)
      if max(data[3 * (y * width + x): 3 * (y * width + x) + 3]) < 120]
if not xs:
    sys.exit('no text on the page')
print(f'text from x {min(xs)} to {max(xs)}')
sys.exit(0 if max(xs) - min(xs) >= 200 else 1)
MEASURE
back_to_library
stop_program
echo "reader kindle: ok (screenshots in $ARTIFACTS)"
