#!/usr/bin/env bash
# Hyphenation by the web engine, in the real program's window: an English
# book whose first box asks for `-epub-hyphens: auto` and whose second box
# holds the same long words with `hyphens: manual`, opened from the command
# line. With the English dictionary installed (hyphen-en-us) the first box
# breaks its words at hyphens and takes fewer lines than the second, which
# breaks them only where they overflow the box. In the second column, a
# heading of one word too wide for the column is hyphenated the same way
# whether the book's rules for it say nothing, turn hyphens off or let it
# break anywhere: the three headings draw the same lines, where the book's
# rules would cut the word between two letters at the column's edge.
# Two words that fit their lines whole at a large heading's size are set
# whole in a heading whose book says nothing of hyphens and in one whose
# book turns them off: both draw the lines of a block of the same type
# with `hyphens: manual`.
# A book whose page declares no language of its own is hyphenated in its
# package's (English): its box that says nothing of hyphens takes fewer
# lines than its `hyphens: manual` one. With hyphenation turned off in the
# settings, the two boxes draw the same lines. Links to a web and a mail
# address whose texts are those addresses are not hyphenated: they draw the
# lines of the same links with `hyphens: manual`.
# Screenshots are left in ARTIFACTS.
#   reader_hyphens_window_e2e_test.sh PROGRAM ARTIFACTS
set -euo pipefail

source "$(dirname "$0")/window_program_opening.sh" "$1" "$2" Xvfb xdotool import convert dbus-run-session python3
[[ -f /usr/share/hyphen/hyph_en_US.dic ]] || fail "no English hyphenation dictionary (hyphen-en-us)"

python3 "$here/make_typography_book.py" "$WORK/books" || fail "the book could not be made"
run_program "$WORK/books/typography.epub"
shot="$ARTIFACTS/hyphens-page.png"
# The measured lines in boxes, split where the gap between two lines is
# wider than a line, checked as MODE says: "box", the first box shorter
# than the second; "headings", three boxes alike in lines and extents.
check_lines() {
  python3 - "$1" "$2" <<'CHECK'
import json, sys
mode, lines = sys.argv[1], json.loads(sys.argv[2])
boxes = [[]]
for previous, line in zip([None] + lines, lines):
    if previous and line["top"] - previous["bottom"] > 30:
        boxes.append([])
    boxes[-1].append(line)
if mode == "box":
    ok = len(boxes) == 2 and len(boxes[1]) >= 8 and len(boxes[0]) < len(boxes[1])
    why = f"lines a box: {[len(b) for b in boxes]}"
elif mode == "same":
    ok = len(boxes) == 2 and len(boxes[1]) >= 8 and len(boxes[0]) == len(boxes[1])
    why = f"lines a box: {[len(b) for b in boxes]}"
else:
    widths = [[(l["left"], l["right"]) for l in b] for b in boxes]
    ok = len(boxes) == 3 and len(boxes[0]) >= 2 and all(
        len(w) == len(widths[0]) and all(abs(a[0] - b[0]) <= 2 and abs(a[1] - b[1]) <= 2 for a, b in zip(w, widths[0]))
        for w in widths)
    why = f"lines of the headings (left, right): {widths}"
if not ok:
    print(why)
sys.exit(0 if ok else 1)
CHECK
}
# Prints why the lines of the region from X (440 px wide) on a screenshot
# fail check MODE, screenshots taken again while the page settles (10 s).
lines_fail() {
  local measured why
  for _ in $(seq 10); do
    import -window root "$shot"
    measured=$(python3 "$here/page_ink.py" lines "$shot" "$2" 40 440 600)
    why=$(check_lines "$1" "$measured") && return 1
    sleep 1
  done
  echo "$why"
}
why=$(lines_fail box 0) && fail "the box that asks for hyphens is not hyphenated ($why)"
echo "PASS: the English box hyphenates"
# The three headings in the second column.
why=$(lines_fail headings 450) && fail "a heading whose book turns hyphens off or breaks it anywhere is not hyphenated as the others ($why)"
echo "PASS: the headings hyphenate whatever the book's break rules"

# Headings of words that fit their lines.
stop_program
run_program "$WORK/books/headings.epub"
shot="$ARTIFACTS/hyphens-headings.png"
why=$(lines_fail headings 0) && fail "a heading of words that fit their lines is hyphenated ($why)"
echo "PASS: the headings of words that fit their lines are not hyphenated"

# The page that declares no language, hyphenated in the book's.
stop_program
run_program "$WORK/books/plain.epub"
shot="$ARTIFACTS/hyphens-plain.png"
why=$(lines_fail box 0) && fail "the page without a language of its own is not hyphenated in the book's ($why)"
echo "PASS: a page without a language is hyphenated in the book's"
# Links whose texts are a web and a mail address draw the lines of the
# same links with `hyphens: manual`: no hyphen of the dictionary's is put
# into an address.
stop_program
run_program "$WORK/books/addresses.epub"
shot="$ARTIFACTS/hyphens-addresses.png"
why=$(lines_fail same 0) && fail "a link to an address is hyphenated ($why)"
echo "PASS: links to addresses are not hyphenated"
# Hyphenation turned off: no box hyphenates.
stop_program
sql "INSERT OR REPLACE INTO settings(key, value) VALUES('reader.hyphenation', '0')"
run_program "$WORK/books/plain.epub"
shot="$ARTIFACTS/hyphens-off.png"
why=$(lines_fail same 0) && fail "with hyphenation off the boxes still differ ($why)"
echo "PASS: hyphenation turned off hyphenates nothing"
