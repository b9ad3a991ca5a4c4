#!/usr/bin/env bash
# Tables wider than a page's column, in the real program's window at
# 900 x 680 and 1600 x 1000 (make_wide_table_book.py): the table of
# sixteen columns of figures (magenta cells) stands within the first
# page's column, in a box that scrolls sideways, and the table of long
# names of code (cyan cells) fits it once they break; neither runs
# on over the text of the page beside it, as both did. Then, in a table
# of long names of code (yellow cells) beside long sentences, the names'
# column shares the width with the sentences' on the first page, where
# the engine gave it a letter or two once its words could break. And a
# table wider and taller than a page (green cells), begun near the top of
# the first page, fills the rest of that page in its box, where the box
# went to the next page and left the first one blank below a line. A
# chapter that ends with the table of figures in its first page's second
# column turns from that page to the next chapter, where the part of the
# table scrolled out of its box, past the page's end, made a blank page.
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
# Each check then takes its screenshot again until the page has settled.
show_at() {
  local id WIDTH HEIGHT
  id=$(window_id)
  eval "$(xdotool getwindowgeometry --shell "$id" | grep -E '^(WIDTH|HEIGHT)=')"
  # laid out again at another size: the tables are looked at anew (a window
  # already at that size would show no change to wait for)
  if [[ "$WIDTH" != "$1" || "$HEIGHT" != "$2" ]]; then
    after_input -t 10 xdotool windowsize "$id" "$1" "$2" || true
  fi
  xdotool mousemove $(($1 / 2)) $(($2 / 2))
  # at the book's start already, as after an opening, Home changes nothing
  xdotool key Home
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

# The extent of the cells of colour RRGGBB on the first page (the left
# half) of screenshot IMAGE of a window W x H, as "COUNT LEFT RIGHT TOP
# BOTTOM": first_page_ink IMAGE RRGGBB W H
first_page_ink() {
  python3 "$here/page_ink.py" colour "$1" 0 0 $(($3 / 2)) "$4" "$2" |
    python3 -c 'import json, sys; f = json.load(sys.stdin); print(f["count"], f["left"], f["right"], f["top"], f["bottom"])'
}
# At each window size, from the book's start, the screenshot NAME-SIZE.png
# taken again while the page settles until CHECK IMAGE W H prints no reason
# against it; a reason left fails the test with WHAT:
# each_size CHECK NAME WHAT PASSED
each_size() {
  local check=$1 name=$2 what=$3 passed=$4 size w h shot why
  for size in 900x680 1600x1000; do
    w=${size%x*}
    h=${size#*x}
    show_at "$w" "$h"
    shot="$ARTIFACTS/$name-$size.png"
    settled() { import -window root -crop "${w}x${h}+0+0" "$shot" && [[ -z "$("$check" "$shot" "$w" "$h")" ]]; }
    wait_until 10 settled || true
    why=$("$check" "$shot" "$w" "$h")
    [[ -z "$why" ]] || fail "$size: $what ($why)"
    echo "PASS: $size: $passed"
  done
}

stop_program
run_program "$WORK/books/names.epub"
# Why the yellow cells on the first page take less than a third of it.
narrow() {
  local count left right _
  read -r count left right _ < <(first_page_ink "$1" ffff00 "$2" "$3")
  if ((count < 40)); then echo "not shown"; elif ((right - left < $2 / 6)); then echo "they are $((right - left)) pixels wide in a page of $(($2 / 2))"; fi
}
each_size narrow names-table "the column of long names is squeezed" "the column of long names has its share of the table"

stop_program
run_program "$WORK/books/tall.epub"
# Why the green cells do not fill the first page below its first line.
unfilled() {
  local count top bottom _
  read -r count _ _ top bottom < <(first_page_ink "$1" 00ff00 "$2" "$3")
  if ((count < 40)); then echo "none on the first page"; elif ((top > $3 / 4 || bottom < $3 * 3 / 4)); then echo "they stand from y $top to $bottom of $3"; fi
}
each_size unfilled tall-table "the tall table's box does not fill the first page" "the tall table's box fills the rest of the first page"

stop_program
run_program "$WORK/books/end.epub"
shot="$ARTIFACTS/table-end-next.png"
show_at 900 680
after_input xdotool key Right || true
next_chapter_shown() {
  import -window root -crop 900x680+0+0 "$shot"
  local text table
  text=$(python3 "$here/page_ink.py" halves "$shot" 0 44 900 592 | python3 -c 'import json, sys; print(json.load(sys.stdin)["left"])')
  table=$(python3 "$here/page_ink.py" colour "$shot" 0 0 900 680 ff00ff | python3 -c 'import json, sys; print(json.load(sys.stdin)["count"])')
  ((text > 200 && table < 40))
}
wait_until 10 next_chapter_shown || fail "the page after the chapter's last, a table box, is not the next chapter (its ink: $(python3 "$here/page_ink.py" halves "$shot" 0 44 900 592))"
echo "PASS: a chapter that ends with a table box turns to the next chapter"
