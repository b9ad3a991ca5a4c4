#!/usr/bin/env bash
# End to end in the real program: a book read to its last page is finished.
# An EPUB whose last chapter takes several pages is taken to that chapter
# with End and turned with Right to its last page; a PDF, a book of fixed
# pages read right to left in spreads and one read as a single scroll go to
# their end with End. There the place stored is the page's own (the EPUB's
# in its last chapter, the PDF's last page, the spread's right page, the
# page the scroll reports), at 100 % of the book, and the book is marked
# finished. The screenshots are kept in ARTIFACTS.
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

# Sixteen fixed pages read as one scroll.
python3 "$(dirname "$0")/make_roll_book.py" "$WORK/roll" >/dev/null

declare -A ENTRY_OF
import_entries "$WORK" "epub book.epub" "pdf printed.pdf" "spreads spreads.epub" "roll roll/roll.epub"
stats() { sql "SELECT coalesce(last_cfi, '') || ' ' || coalesce(last_percentage, '') || ' ' || coalesce(finished_at, '') FROM book_stats WHERE book_uuid = '$1'"; }
finished() { [[ -n "$(sql "SELECT finished_at FROM book_stats WHERE book_uuid = '$1' AND finished_at IS NOT NULL")" ]]; }

run_program
# The EPUB: End shows its last chapter's first page; each Right turns a page
# (its place stored before the next) until the book is finished, which it
# must be on the chapter's last page, where Right turns no further.
epub=$(book_at 0 epub)
before=$(position_of "$epub")
xdotool key End
wait_until 20 moved_from "$epub" "$before" || fail "End stored no place: $(stats "$epub")"
chapter_start=$(position_of "$epub")
turns=0
until finished "$epub"; do
  ((turns < 30)) || fail "30 turns after End did not finish the book: $(stats "$epub")"
  before=$(position_of "$epub")
  xdotool key Right
  wait_until 20 moved_from "$epub" "$before" || { shot epub-stuck; fail "the last page left the book unfinished: $(stats "$epub")"; }
  turns=$((turns + 1))
done
((turns >= 1)) || fail "the last chapter's first page finished the book: $(stats "$epub")"
wait_until_screen_settles || true
shot epub-last
read -r cfi percentage _ <<<"$(stats "$epub")"
[[ "$cfi" == epubcfi\(/6/6!/* && "$cfi" != "${chapter_start%% *}" ]] ||
  fail "the EPUB's last page stored $cfi, not a place of its own in the last chapter (begun at ${chapter_start%% *})"
[[ "$percentage" == 1.0 ]] || fail "the EPUB's last page stored $percentage of the book, not all of it"
back_to_library

# End on each book of fixed pages finishes it: the place stored is PLACE
# (a pattern), at 100 % of the book.
end_finishes() {
  local name="$2" place="$3" book cfi percentage
  book=$(book_at "$1" "$name")
  xdotool key End
  wait_until 20 finished "$book" || { shot "$name-stuck"; fail "$name: End left the book unfinished: $(stats "$book")"; }
  shot "$name-last"
  read -r cfi percentage _ <<<"$(stats "$book")"
  # shellcheck disable=SC2053
  [[ "$cfi" == $place ]] || fail "$name: the end stored the place $cfi, not $place"
  [[ "$percentage" == 1.0 ]] || fail "$name: the end stored $percentage of the book, not all of it"
  back_to_library
}
# The PDF's last page.
end_finishes 1 pdf "epubcfi(/6/$((pages * 2)))"
# The last spread, placed at its right page, the earlier one: the later
# page on its left is the book's last.
end_finishes 2 spreads "epubcfi(/6/8)"
# The roll scrolled to its end, the last page whole at the foot of the
# screen: the page reported is the one a third of the way down it.
end_finishes 3 roll 'epubcfi(/6/3[02])'
stop_program
echo "reader last page: ok"
