#!/usr/bin/env bash
# End to end in the real program, one book of every format the reader
# opens (made by pandoc, ImageMagick and bq-test-books): each opens from the
# library grid, shows its text (a bookmark of the page holds the page's
# words), turns a page (the saved position moves on), and after the program
# is closed and started again opens on the page where it was left. The
# vertical Japanese and the Hebrew book turn their pages right to left; the
# EPUB 2 and the MOBI book keep their own covers. The grid with every
# format's cover and each book's pages are left as
# screenshots in ARTIFACTS; nothing here looks at pixels.
#   reader_formats_e2e_test.sh PROGRAM BQ_INVOKE BQ_TEST_BOOKS ARTIFACTS
set -euo pipefail

PROGRAM="$1"
BQ="$2"
TEST_BOOKS="$3"
ARTIFACTS="$4"
for tool in Xvfb xdotool import convert zip dbus-run-session pandoc sqlite3 python3; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done
WORK="$(mktemp -d)"
SHOT_PREFIX=formats
source "$(dirname "$0")/window_session.sh"

bash "$(dirname "$0")/make_format_books.sh" "$WORK/books" "$TEST_BOOKS"
# Format, file, a word of its text ("" for pictures only), the key that
# turns to the next page.
FORMATS=(
  "epub3 epub3.epub tide Right"
  "epub2 epub2.epub tide Right"
  "mobi mobi.mobi tide Right"
  "fb2 fb2.fb2 tide Right"
  "cbz cbz.cbz - Right"
  "pdf pdf.pdf tide Right"
  "txt txt.txt tide Right"
  "vertical vertical.epub 港 Left"
  "rtl rtl.epub הגאות Left"
)
# Each book's entry, by the uuid its import gave it.
declare -A ENTRY_OF
import_entries "$WORK/books" "${FORMATS[@]}"
# The EPUB 2 names its cover with <meta name="cover">, the MOBI book by its
# EXTH cover record: both keep their own cover (a JPEG) in the grid.
for book in "${!ENTRY_OF[@]}"; do
  read -r name _ _ _ <<<"${ENTRY_OF[$book]}"
  [[ "$name" == epub2 || "$name" == mobi ]] || continue
  cover=$(sql "SELECT cover_source_type || ' ' || cover_mime FROM books WHERE uuid = '$book'")
  [[ "$cover" == "native image/jpeg" ]] || fail "$name: the book's own cover was not kept ($cover)"
done

run_program
xdotool mousemove 31 190 click 1
wait_until_screen_settles
shot grid
declare -A LEFT_AT
count=${#FORMATS[@]}
for i in $(seq 0 $((count - 1))); do
  open_book_at "$i"
  book=$(reading)
  [[ -n "$book" && -z "${LEFT_AT[$book]:-}" ]] || { shot "failed-at-$i"; fail "no book opened from grid position $i (windows: $(xdotool search --onlyvisible --class "" getwindowname %@ 2>/dev/null | tr '\n' '|'))"; }
  read -r name _ word key <<<"${ENTRY_OF[$book]}"
  shot "$name-opened"
  opened=$(position_of "$book")
  turned=$(turn_until_moved "$book" "$key" "$opened" 2)
  shot "$name-turned"
  [[ -n "${turned%% *}" && "$turned" != "$opened" ]] ||
    fail "$name: the position did not move on with a page turn ('$opened' then '$turned')"
  LEFT_AT[$book]="$turned"
  bookmark_page "$book"
  back_to_library
done
stop_program

# Every page bookmarked holds the words of its book.
for book in "${!LEFT_AT[@]}"; do
  read -r name _ word _ <<<"${ENTRY_OF[$book]}"
  bookmark_holds "$book" "$word" || fail "$name: the page shown holds no text of the book"
done

# Started again, each book opens where it was left.
reopen_each_in_place "$count"
echo "reader formats: ok (screenshots in $ARTIFACTS)"
