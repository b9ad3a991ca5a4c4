#!/usr/bin/env bash
# End to end in the real program: a vertical Japanese book (pandoc's, with a
# vertical-rl style sheet) read in a window of 1600x1000 shows a spread of
# two pages side by side, each with lines running down the whole page
# between its margins and a blank gutter between them, not two tiers one
# above the other. The turn to the left goes on into the book and the
# spread stays; a narrower window and back keep the place. What each page
# shows is measured in its screenshot (page_ink.py). Screenshots are left
# in ARTIFACTS.
#   reader_vertical_spread_window_e2e_test.sh PROGRAM BQ_INVOKE ARTIFACTS
set -euo pipefail

PROGRAM="$1"
BQ="$2"
ARTIFACTS="$3"
for tool in Xvfb xdotool import convert dbus-run-session sqlite3 python3 pandoc; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done
WORK="$(mktemp -d)"
SHOT_PREFIX=vertical-spread
DISPLAY_SIZE=1600x1000
source "$(dirname "$0")/window_session.sh"
here="$(dirname "$0")"

printf 'html { writing-mode: vertical-rl; -epub-writing-mode: vertical-rl; }\n' >"$WORK/vertical.css"
{
  printf -- '---\ntitle: 縦書きの見開き\nlang: ja\npage-progression-direction: rtl\n---\n\n'
  for c in 一 二 三 四; do
    printf '# 第%s章\n\n' "$c"
    for n in $(seq 1 40); do
      printf '第%s章の%s段。' "$c" "$n"
      printf '港の灯りがひとつずつともり、潮が静かに岸壁へ満ちてきた。%.0s' 1 2 3 4 5
      printf '\n\n'
    done
  done
} >"$WORK/vertical.md"
pandoc "$WORK/vertical.md" -t epub3 --css "$WORK/vertical.css" -o "$WORK/vertical.epub" || fail "the book could not be made"
import_book "$WORK/vertical.epub"
book=$(sql "SELECT uuid FROM books LIMIT 1")

# Whether screenshot NAME, of a window W wide and H tall, shows two pages
# side by side: ink in both halves, a blank gutter down the middle, and the
# text's rows running over most of the page's height with no blank band
# across it, which two tiers have between them (the gap between columns).
spread() {
  local image="$ARTIFACTS/$SHOT_PREFIX-$1.png" w="$2" h="$3" halves gutter rows
  # the page under the top bar and above the bottom one
  halves=$(python3 "$here/page_ink.py" halves "$image" 0 60 "$w" $((h - 120)))
  gutter=$(python3 "$here/page_ink.py" box "$image" $((w / 2 - 12)) 60 24 $((h - 120)))
  rows=$(python3 "$here/page_ink.py" lines "$image" 0 60 "$w" $((h - 120)))
  echo "halves $halves gutter $gutter rows $rows"
  python3 - "$halves" "$gutter" "$rows" "$h" <<'SPREAD'
import json, sys
halves, gutter, rows, h = json.loads(sys.argv[1]), json.loads(sys.argv[2]), json.loads(sys.argv[3]), int(sys.argv[4])
tall = rows and rows[-1]["bottom"] - rows[0]["top"] > 0.6 * (h - 120)
band = max((b["top"] - a["bottom"] for a, b in zip(rows, rows[1:])), default=0)
sys.exit(0 if min(halves["left"], halves["right"]) > 2000 and gutter is None and tall and band < 30 else 1)
SPREAD
}
run_program "$WORK/vertical.epub"
[[ -n "$(reading)" ]] || { shot failed; fail "the reader does not show the book"; }
resize_to 1600 1000
turn_until_moved "$book" Left "" 1 >/dev/null
shot opened
spread opened 1600 1000 >"$WORK/check" || fail "at 1600x1000 the pages are not side by side ($(cat "$WORK/check"))"
before=$(position_of "$book")
turned=$(turn_until_moved "$book" Left "$before" 1)
shot turned
[[ -n "${turned%% *}" && "$turned" != "$before" ]] || fail "the turn to the left did not go on ('$before' then '$turned')"
cfi_order "${before%% *}" "${turned%% *}" le || fail "the turn to the left went back ('$before' then '$turned')"
spread turned 1600 1000 >"$WORK/check" || fail "after a turn the pages are not side by side ($(cat "$WORK/check"))"
resize_to 1000 1000
resize_to 1600 1000
shot resized
now=$(position_of "$book")
cfi_order "${now%% *}" "${turned%% *}" le || fail "the window made narrower and wider again moved the place on ('$turned' then '$now')"
cfi_order "${before%% *}" "${now%% *}" le || fail "the window made narrower and wider again moved the place back ('$turned' then '$now')"
spread resized 1600 1000 >"$WORK/check" || fail "after a resize the pages are not side by side ($(cat "$WORK/check"))"
stop_program
echo "reader vertical spread: ok (screenshots in $ARTIFACTS)"
