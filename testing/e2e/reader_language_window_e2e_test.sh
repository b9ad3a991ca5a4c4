#!/usr/bin/env bash
# Language and direction in the real program's window, with books whose
# package is Hebrew and whose English document declares neither, and an
# Arabic book paged right to left whose document declares neither, opened
# from the command line (make_language_book.py):
# - the document keeps its own direction: each two-line paragraph starts
#   both its lines at the column's left edge (given the package's direction
#   the lines were aligned on the right);
# - the book pages as its text goes, left to right (the package leaves the
#   progression at "default"): Right turns to the next page, and a document
#   shorter than a page stands in the left column of the two, the right one
#   blank (it stood in the right one, as a book in Hebrew would begin);
# - the Arabic document reads right to left as its text does: each
#   paragraph's lines end at the column's right edge, ragged on the left
#   (they started at the left edge, the full stop of each last line at its
#   left end, in columns paged from the right).
# Screenshots are left in ARTIFACTS.
#   reader_language_window_e2e_test.sh PROGRAM ARTIFACTS
set -euo pipefail

source "$(dirname "$0")/window_program_opening.sh" "$1" "$2" Xvfb xdotool import convert compare dbus-run-session python3
shot() { import -window root "$ARTIFACTS/language-$1.png"; }

python3 "$here/make_language_book.py" "$WORK/books" || fail "the book could not be made"
run_program "$WORK/books/hebrew-package.epub"
shot first
# Whether the lines of both columns of screenshot NAME are aligned at their
# SIDE (left or right) edge, within 4 pixels, and ragged at the other.
columns_aligned() {
  local half measured
  for half in "0 450" "450 450"; do
    measured=$(python3 "$here/page_ink.py" lines "$ARTIFACTS/language-$1.png" ${half% *} 40 ${half#* } 600)
    python3 - "$measured" "$2" <<'CHECK' || { echo "$1: lines $measured" >&2; return 1; }
import json, sys
lines, side = json.loads(sys.argv[1]), sys.argv[2]
lefts, rights = [l["left"] for l in lines], [l["right"] for l in lines]
aligned, ragged = (lefts, rights) if side == "left" else (rights, lefts)
ok = len(lines) >= 10 and max(aligned) - min(aligned) <= 4 and max(ragged) - min(ragged) >= 40
sys.exit(0 if ok else 1)
CHECK
  done
}
columns_aligned first left || fail "a column is not aligned on its left"
after_input xdotool key Right || true
shot turned
difference=$(compare -metric AE "$ARTIFACTS/language-first.png" "$ARTIFACTS/language-turned.png" null: 2>&1 || true)
((${difference%% *} > 1000)) || fail "Right did not turn the page ($difference pixels changed)"
stop_program

run_program "$WORK/books/hebrew-short.epub"
shot short
measured=$(python3 "$here/page_ink.py" halves "$ARTIFACTS/language-short.png" 0 44 900 592)
python3 - "$measured" <<'CHECK' || fail "the short document does not stand in the left column alone: $measured"
import json, sys
m = json.loads(sys.argv[1])
sys.exit(0 if m["right"] == 0 and m["left"] > 10000 else 1)
CHECK
stop_program

run_program "$WORK/books/arabic-pages.epub"
shot arabic
columns_aligned arabic right || fail "a column of the Arabic document is not aligned on its right"
echo "PASS: each document keeps its own direction, or its text's where it declares none, and the book pages as it says"
