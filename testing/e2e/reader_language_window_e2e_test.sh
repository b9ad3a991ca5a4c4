#!/usr/bin/env bash
# Language and direction in the real program's window, with books whose
# package is Hebrew and whose English document declares neither, opened from
# the command line (make_language_book.py):
# - the document keeps its own direction: each two-line paragraph starts
#   both its lines at the column's left edge (given the package's direction
#   the lines were aligned on the right);
# - the book pages as its text goes, left to right (the package leaves the
#   progression at "default"): Right turns to the next page, and a document
#   shorter than a page stands in the left column of the two, the right one
#   blank (it stood in the right one, as a book in Hebrew would begin).
# Screenshots are left in ARTIFACTS.
#   reader_language_window_e2e_test.sh PROGRAM ARTIFACTS
set -euo pipefail

source "$(dirname "$0")/window_program_opening.sh" "$1" "$2" Xvfb xdotool import convert compare dbus-run-session python3
shot() { import -window root "$ARTIFACTS/language-$1.png"; }

python3 "$here/make_language_book.py" "$WORK/books" || fail "the book could not be made"
run_program "$WORK/books/hebrew-package.epub"
shot first
# The lines of the page's two columns: all start at their column's left
# edge, and the lines' right ends are ragged.
for half in "0 450" "450 450"; do
  measured=$(python3 "$here/page_ink.py" lines "$ARTIFACTS/language-first.png" ${half% *} 40 ${half#* } 600)
  python3 - "$measured" <<'CHECK' || fail "a column is not aligned on its left: $measured"
import json, sys
lines = json.loads(sys.argv[1])
lefts, rights = [l["left"] for l in lines], [l["right"] for l in lines]
ok = len(lines) >= 10 and max(lefts) - min(lefts) <= 4 and max(rights) - min(rights) >= 40
sys.exit(0 if ok else 1)
CHECK
done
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
echo "PASS: the document keeps its own direction and the book pages left to right"
