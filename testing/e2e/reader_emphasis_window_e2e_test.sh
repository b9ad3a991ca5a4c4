#!/usr/bin/env bash
# Emphasis marks in the real program's window, with twin books of one page
# of short paragraphs in Latin, Chinese and Japanese text, one with marks in
# several styles (text-emphasis and -epub-text-emphasis, dots, circles,
# triangles and sesames, over and under the line) and one with the same
# text and none (make_emphasis_book.py): each paragraph of the marked book
# has more ink around its line than its plain twin, and none over the wide
# spaces between the words of its line of Latin circles. The pages are set
# in the program's own serif.
# Screenshots are left in ARTIFACTS.
#   reader_emphasis_window_e2e_test.sh PROGRAM ARTIFACTS
set -euo pipefail

source "$(dirname "$0")/window_program_opening.sh" "$1" "$2" Xvfb xdotool import convert dbus-run-session python3

python3 "$here/make_emphasis_book.py" "$WORK/books" || fail "the books could not be made"
for book in plain emphasis; do
  run_program "$WORK/books/$book.epub"
  import -window root "$ARTIFACTS/emphasis-$book.png"
  stop_program
done
# The page's left column, below the window's top edge.
counts=$(python3 "$here/emphasis_bands.py" "$ARTIFACTS/emphasis-plain.png" "$ARTIFACTS/emphasis-emphasis.png" 0 20 450 640)
python3 - "$counts" <<'CHECK' || fail "a paragraph lacks its emphasis marks, or has some over its spaces (plain, marked ink by line, marked ink over its wide spaces): $counts"
import json, sys
bands = json.loads(sys.argv[1])
sys.exit(0 if len(bands) == 7 and all(marked >= plain + 20 and spaces <= 2 for plain, marked, spaces in bands) else 1)
CHECK
echo "PASS: every paragraph draws its emphasis marks: $counts"
