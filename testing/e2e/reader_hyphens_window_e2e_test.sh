#!/usr/bin/env bash
# Hyphenation by the web engine, in the real program's window: an English
# book whose first box asks for `-epub-hyphens: auto` and whose second box
# holds the same long words with `hyphens: manual`, opened from the command
# line. With the English dictionary installed (hyphen-en-us) the first box
# breaks its words at hyphens and takes fewer lines than the second, which
# breaks them only where they overflow the box.
# Screenshots are left in ARTIFACTS.
#   reader_hyphens_window_e2e_test.sh PROGRAM ARTIFACTS
set -euo pipefail

PROGRAM="$1"
ARTIFACTS="$2"
for tool in Xvfb xdotool import convert dbus-run-session python3; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done
here="$(dirname "$0")"
WORK="$(mktemp -d)"
source "$here/window_program.sh"
mkdir -p "$ARTIFACTS"
[[ -f /usr/share/hyphen/hyph_en_US.dic ]] || fail "no English hyphenation dictionary (hyphen-en-us)"

python3 "$here/make_typography_book.py" "$WORK/books" || fail "the book could not be made"
run_program "$WORK/books/typography.epub"
shot="$ARTIFACTS/hyphens-page.png"
# Whether the first box of the measured lines is shorter than the second;
# the boxes split where the gap between two lines is wider than a line.
hyphenated() {
  python3 - "$1" <<'CHECK'
import json, sys
lines = json.loads(sys.argv[1])
boxes = [[]]
for previous, line in zip([None] + lines, lines):
    if previous and line["top"] - previous["bottom"] > 30:
        boxes.append([])
    boxes[-1].append(line)
ok = len(boxes) == 2 and len(boxes[1]) >= 8 and len(boxes[0]) < len(boxes[1])
if not ok:
    print(f"lines a box: {[len(b) for b in boxes]}")
sys.exit(0 if ok else 1)
CHECK
}
measured=""
for _ in $(seq 10); do
  import -window root "$shot"
  measured=$(python3 "$here/page_ink.py" lines "$shot" 0 40 440 600)
  hyphenated "$measured" >/dev/null && break
  sleep 1
done
why=$(hyphenated "$measured") || fail "the box that asks for hyphens is not hyphenated ($why)"
echo "PASS: the English box hyphenates"
