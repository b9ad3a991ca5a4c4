#!/usr/bin/env bash
# End to end in the real program: End goes to a book's last page, and only
# pages turned to its end finish it. An EPUB whose last chapter takes
# several pages, a PDF, a book of fixed pages read right to left in spreads
# and one read as a single scroll go to their end with End: the place stored
# is the last page's own (the EPUB's past its last chapter's start, the
# PDF's last page, the spread's right page, the page the scroll reports), at
# 100 % of the book, and the book is not finished: End is a jump. A page
# back and a page on again (PageUp, PageDown) reach the end by turning pages
# and finish it. A book of one page, opened once, is not finished either.
# The screenshots are kept in ARTIFACTS.
#   reader_last_page_window_e2e_test.sh PROGRAM BQ_INVOKE ARTIFACTS
set -euo pipefail

PROGRAM="$1"
BQ="$2"
ARTIFACTS="$3"
for tool in Xvfb xdotool import dbus-run-session sqlite3 python3 pandoc groff ps2pdf pdfinfo; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done
WORK="$(mktemp -d)"
SHOT_PREFIX=last-page
source "$(dirname "$0")/window_session.sh"

# A short first chapter and a last one of some pages: its last page starts
# well before the book's end.
words() { for _ in $(seq 1 "$2"); do printf '%s ' "$1"; done; }
{ echo '# One'; echo; words 'The quick brown fox jumps over the lazy dog.' 20; echo; } > "$WORK/one.md"
{
  echo '# Two'
  for _ in 1 2 3 4 5 6; do echo; words 'Sphinx of black quartz, judge my vow.' 60; echo; done
} > "$WORK/two.md"
pandoc "$WORK/one.md" "$WORK/two.md" --metadata title="A Last Page" -o "$WORK/book.epub"
bash "$(dirname "$0")/make_printed_pdf.sh" "$WORK/printed.pdf" "B Last Page" 17 12
pages=$(pdfinfo "$WORK/printed.pdf" | awk '/^Pages:/ {print $2}')
((pages >= 3)) || fail "the PDF made has $pages pages, fewer than three"

# Five fixed pages read right to left in spreads: the last spread shows
# page 4 on the right and page 5 on the left.
PYTHONPATH="$(dirname "$0")" python3 - "$WORK/spreads.epub" <<'BOOK'
import sys
from epub_zip import package, write_epub
page = ('<?xml version="1.0" encoding="utf-8"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>Page {n}</title>'
        '<meta name="viewport" content="width=600, height=800"/></head>'
        '<body style="margin:0"><p style="font:200px sans-serif;text-align:center">{n}</p></body></html>')
files = {f"OEBPS/page{n}.xhtml": page.format(n=n) for n in range(1, 6)}
files["OEBPS/nav.xhtml"] = ('<?xml version="1.0" encoding="utf-8"?><html xmlns="http://www.w3.org/1999/xhtml" '
                            'xmlns:epub="http://www.idpf.org/2007/ops"><head><title>Contents</title></head><body>'
                            '<nav epub:type="toc"><ol><li><a href="page1.xhtml">Page 1</a></li></ol></nav></body></html>')
files["OEBPS/content.opf"] = package(
    "C Last Page", "urn:uuid:4f1c2b3a-7d6e-4c5b-9a8f-0e1d2c3b4a59",
    "".join(f'<item id="p{n}" href="page{n}.xhtml" media-type="application/xhtml+xml"/>' for n in range(1, 6)),
    "".join(f'<itemref idref="p{n}"/>' for n in range(1, 6)),
    '<meta property="rendition:layout">pre-paginated</meta><meta property="rendition:spread">landscape</meta>',
    ' page-progression-direction="rtl"')
write_epub(sys.argv[1], files)
BOOK

# A book of one short page.
PYTHONPATH="$(dirname "$0")" python3 - "$WORK/single.epub" <<'BOOK'
import sys
from epub_zip import package, write_epub
files = {
    "OEBPS/only.xhtml": ('<?xml version="1.0" encoding="utf-8"?><html xmlns="http://www.w3.org/1999/xhtml" lang="en">'
                         '<head><title>Only</title></head><body><h1>Only</h1><p>A page of one paragraph.</p></body></html>'),
    "OEBPS/nav.xhtml": ('<?xml version="1.0" encoding="utf-8"?><html xmlns="http://www.w3.org/1999/xhtml" '
                        'xmlns:epub="http://www.idpf.org/2007/ops"><head><title>Contents</title></head><body>'
                        '<nav epub:type="toc"><ol><li><a href="only.xhtml">Only</a></li></ol></nav></body></html>'),
}
files["OEBPS/content.opf"] = package("D Last Page", "urn:uuid:5a2d3c4b-8e7f-4d6c-8b9a-1f2e3d4c5b6a",
                                     '<item id="only" href="only.xhtml" media-type="application/xhtml+xml"/>', '<itemref idref="only"/>')
write_epub(sys.argv[1], files)
BOOK

# Sixteen fixed pages read as one scroll.
python3 "$(dirname "$0")/make_roll_book.py" "$WORK/roll" >/dev/null

declare -A ENTRY_OF
import_entries "$WORK" "epub book.epub" "pdf printed.pdf" "spreads spreads.epub" "roll roll/roll.epub" "single single.epub"
stats() { sql "SELECT coalesce(last_cfi, '') || ' ' || coalesce(last_percentage, '') || ' ' || coalesce(finished_at, '') FROM book_stats WHERE book_uuid = '$1'"; }
finished() { [[ -n "$(sql "SELECT finished_at FROM book_stats WHERE book_uuid = '$1' AND finished_at IS NOT NULL")" ]]; }

run_program
at_end() { [[ "$(sql "SELECT last_percentage FROM book_stats WHERE book_uuid = '$1'")" == 1.0 ]]; }
# End on book NAME at grid position N stores the place PLACE (a pattern)
# at 100 % of the book and leaves it unfinished; a page back (stored as a
# place matching BEFORE, if given) and on again finishes it, at the same
# place.
end_then_turn() {
  local position="$1" name="$2" place="$3" earlier="${4:-*}" book cfi percentage end_place before
  book=$(book_at "$position" "$name")
  xdotool key End
  wait_until 20 at_end "$book" || { shot "$name-stuck"; fail "$name: End did not store the book's end: $(stats "$book")"; }
  wait_until_screen_settles || true
  shot "$name-end"
  read -r cfi percentage _ <<<"$(stats "$book")"
  # shellcheck disable=SC2053
  [[ "$cfi" == $place ]] || fail "$name: End stored the place $cfi, not $place"
  ! finished "$book" || fail "$name: End finished the book: $(stats "$book")"
  end_place=$cfi
  before=$(position_of "$book")
  xdotool key Page_Up
  wait_until 20 moved_from "$book" "$before" || fail "$name: PageUp from the end stored no place: $(stats "$book")"
  ! finished "$book" || fail "$name: a page before the end finished the book: $(stats "$book")"
  read -r cfi _ <<<"$(stats "$book")"
  # shellcheck disable=SC2053
  [[ "$cfi" == $earlier ]] || fail "$name: the page before the end stored $cfi, not $earlier"
  xdotool key Page_Down
  wait_until 20 finished "$book" || { shot "$name-unfinished"; fail "$name: the last page turned to left the book unfinished: $(stats "$book")"; }
  read -r cfi percentage _ <<<"$(stats "$book")"
  [[ "$cfi" == "$end_place" && "$percentage" == 1.0 ]] || fail "$name: the page turned to stored $cfi at $percentage, not End's $end_place at 1.0"
  back_to_library
}
# The EPUB's last page: the page before it is in the last chapter too, so
# End went past the chapter's first page.
end_then_turn 0 epub 'epubcfi(/6/6!/*' 'epubcfi(/6/6!/*'
# The PDF's last page.
end_then_turn 1 pdf "epubcfi(/6/$((pages * 2)))"
# The last spread, placed at its right page, the earlier one: the later
# page on its left is the book's last.
end_then_turn 2 spreads "epubcfi(/6/8)"
# The book of one page, opened: its place is its end, and it is not read.
single=$(book_at 3 single)
wait_until 20 at_end "$single" || fail "the book of one page stored no place at its end: $(stats "$single")"
! finished "$single" || fail "the book of one page, opened, is finished: $(stats "$single")"
back_to_library
# The roll scrolled to its end, the last page whole at the foot of the
# screen: the page reported is the one a third of the way down it.
end_then_turn 4 roll 'epubcfi(/6/3[02])'
stop_program
echo "reader last page: ok"
