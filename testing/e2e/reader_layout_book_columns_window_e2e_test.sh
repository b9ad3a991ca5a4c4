#!/usr/bin/env bash
# A book's own block in columns inside the reader's pages, in the real
# program's window at its default size and a shorter one
# (make_book_columns_book.py): the short block of eight lines, which begins
# near a page's foot, keeps its two columns whole on the next page (its
# cyan rule shows on the first spread), and the long block, taller than a
# page, is laid out as one column (its yellow rule shows on no page), so
# that its lines run over the pages in order. On each of the first three
# spreads, every text line in each page is whole: a line cut at a page's
# foot, or the rest of it at the next page's top, is a band of ink much
# shorter than the others; and so again once the window is made shorter.
# Screenshots are left in ARTIFACTS.
#   reader_layout_book_columns_window_e2e_test.sh PROGRAM ARTIFACTS
set -euo pipefail

source "$(dirname "$0")/window_program_opening.sh" "$1" "$2" Xvfb xdotool import convert dbus-run-session python3

python3 "$here/make_book_columns_book.py" "$WORK/books" || fail "the book could not be made"
run_program "$WORK/books/columns.epub"

window_id() { xdotool search --onlyvisible --name . 2>/dev/null | head -1; }
# The lines of each page (the halves of a window 900 x H) of screenshot
# IMAGE that are much shorter than its tallest line, printed; fails when
# there is any, or when the pages hold no line: cut_lines IMAGE H
cut_lines() {
  python3 - "$1" "$here/page_ink.py" "$2" <<'CHECK'
import json, subprocess, sys
image, ink, h = sys.argv[1], sys.argv[2], int(sys.argv[3])
pages = [json.loads(subprocess.run(["python3", ink, "lines", image, str(x), "30", "440", str(h - 50)], capture_output=True, check=True, text=True).stdout) for x in (5, 455)]
heights = [l["bottom"] - l["top"] + 1 for page in pages for l in page]
if not heights:
    print("no lines")
    sys.exit(1)
cut = [l for page in pages for l in page if l["bottom"] - l["top"] + 1 < 0.75 * max(heights)]
if cut:
    print(f"lines of {max(heights)} px, cut ones: {cut}")
sys.exit(1 if cut else 0)
CHECK
}
# Whether the rule of colour RRGGBB shows in screenshot IMAGE of a window
# 900 x H: rule_shows IMAGE RRGGBB H
rule_shows() { python3 -c 'import json, sys; sys.exit(0 if json.loads(sys.argv[1])["count"] > 40 else 1)' "$(python3 "$here/page_ink.py" colour "$1" 0 0 900 "$3" "$2")"; }

for h in 680 560; do
  # laid out again at another height: the blocks are looked at anew
  after_input -t 10 xdotool windowsize "$(window_id)" 900 "$h" || true
  xdotool mousemove 450 $((h / 2))
  after_input -t 5 xdotool key Home || true
  for spread in 1 2 3; do
    shot="$ARTIFACTS/book-columns-$h-$spread.png"
    # taken again while the page settles (10 s)
    for _ in $(seq 10); do
      import -window root "$shot"
      why=$(cut_lines "$shot" "$h") && break
      sleep 1
    done
    [[ -z "$why" ]] || fail "900x$h, spread $spread: a line of the book's block in columns is cut at a page's edge ($why)"
    rule_shows "$shot" ffff00 "$h" && fail "900x$h, spread $spread: the block in columns taller than a page keeps its columns across the pages"
    if ((spread == 1)); then
      rule_shows "$shot" 00ffff "$h" || fail "900x$h: the short block in columns, which fits a page, lost its columns"
    fi
    echo "PASS: 900x$h, spread $spread shows whole lines"
    ((spread == 3)) || after_input xdotool key Right || fail "900x$h: the page did not turn from spread $spread"
  done
done
echo "PASS: a block in columns taller than a page runs on in one column with whole lines; a short one keeps its columns"
