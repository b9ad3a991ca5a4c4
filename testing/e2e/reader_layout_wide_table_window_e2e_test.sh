#!/usr/bin/env bash
# Tables wider than a page's column, in the real program's window at
# 900 x 680 and 1600 x 1000 (make_wide_table_book.py): the table of
# sixteen columns of figures (magenta cells) stands within the first
# page's column, in a box that scrolls sideways, and the table of long
# names of code (cyan cells) fits it once they break; neither runs
# on over the text of the page beside it, as both did. Then, in a table
# of long names of code (yellow cells) beside long sentences, the names'
# column shares the width with the sentences' on the first page, where
# the engine gave it a letter or two once its words could break.
# Screenshots are left in ARTIFACTS.
#   reader_layout_wide_table_window_e2e_test.sh PROGRAM ARTIFACTS
set -euo pipefail

export DISPLAY_SIZE=1700x1100
source "$(dirname "$0")/window_program_opening.sh" "$1" "$2" Xvfb xdotool import convert dbus-run-session python3

python3 "$here/make_wide_table_book.py" "$WORK/books" || fail "the book could not be made"
run_program "$WORK/books/tables.epub"

window_id() { xdotool search --onlyvisible --name . 2>/dev/null | head -1; }
# Why the cells of colour RRGGBB in screenshot IMAGE of a window W x H do
# not stand within the first page (the window's left half, less the gap
# between the pages), printed; nothing when they do: outside IMAGE RRGGBB W H
outside() {
  python3 - "$here/page_ink.py" "$@" <<'CHECK'
import json, subprocess, sys
ink, image, rgb, w, h = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
found = json.loads(subprocess.run(["python3", ink, "colour", image, "0", "0", str(w), str(h), rgb], capture_output=True, check=True, text=True).stdout)
if found["count"] < 40:
    print("not shown")
elif found["right"] > w // 2 - 8:
    print(f"they run to x {found['right']} of the first page's {w // 2}")
CHECK
}

# The window at SIZE (W x H), at the book's start.
show_at() {
  # laid out again at another size: the tables are looked at anew
  after_input -t 10 xdotool windowsize "$(window_id)" "$1" "$2" || true
  xdotool mousemove $(($1 / 2)) $(($2 / 2))
  after_input -t 5 xdotool key Home || true
}

for size in 900x680 1600x1000; do
  w=${size%x*}
  h=${size#*x}
  show_at "$w" "$h"
  shot="$ARTIFACTS/wide-table-$size.png"
  # taken again while the page settles (10 s)
  for _ in $(seq 10); do
    import -window root -crop "${w}x${h}+0+0" "$shot"
    why="$(outside "$shot" ff00ff "$w" "$h")$(outside "$shot" 00ffff "$w" "$h")"
    [[ -z "$why" ]] && break
    sleep 1
  done
  [[ -z "$(outside "$shot" ff00ff "$w" "$h")" ]] || fail "$size: the table of many columns is not within its page ($(outside "$shot" ff00ff "$w" "$h"))"
  [[ -z "$(outside "$shot" 00ffff "$w" "$h")" ]] || fail "$size: the table of long names is not within its page ($(outside "$shot" 00ffff "$w" "$h"))"
  echo "PASS: $size: both wide tables stand within the first page"
done
echo "PASS: tables wider than the column stay within it"

stop_program
run_program "$WORK/books/names.epub"
# Why the yellow cells in the first page of screenshot IMAGE of a window
# W x H take less than a third of it, printed; nothing when they take more.
narrow() {
  python3 - "$here/page_ink.py" "$@" <<'CHECK'
import json, subprocess, sys
ink, image, w, h = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
found = json.loads(subprocess.run(["python3", ink, "colour", image, "0", "0", str(w // 2), str(h), "ffff00"], capture_output=True, check=True, text=True).stdout)
if found["count"] < 40:
    print("not shown")
elif found["right"] - found["left"] < w // 6:
    print(f"they are {found['right'] - found['left']} pixels wide in a page of {w // 2}")
CHECK
}
for size in 900x680 1600x1000; do
  w=${size%x*}
  h=${size#*x}
  show_at "$w" "$h"
  shot="$ARTIFACTS/names-table-$size.png"
  # taken again while the page settles
  shown_shared() { import -window root -crop "${w}x${h}+0+0" "$shot" && [[ -z "$(narrow "$shot" "$w" "$h")" ]]; }
  wait_until 10 shown_shared || true
  why=$(narrow "$shot" "$w" "$h")
  [[ -z "$why" ]] || fail "$size: the column of long names is squeezed ($why)"
  echo "PASS: $size: the column of long names has its share of the table"
done
