#!/usr/bin/env bash
# End to end in the real program: a PDF zoomed past the window keeps the
# place the reader looks at, as a document viewer does. Its page holds one
# small square at its middle; Ctrl+plus and Ctrl+minus keep the middle of
# the view where it is (the square stays put on the screen), and Ctrl with
# the wheel keeps the point under the pointer (the square moves away from
# the pointer, or towards it, by the zoom's own factor, and no jump to the
# page's top left corner).
#   pdf_zoom_anchor_window_e2e_test.sh PROGRAM BQ_INVOKE ARTIFACTS
set -euo pipefail

PROGRAM="$1"
BQ="$2"
ARTIFACTS="$3"
for tool in Xvfb xdotool import convert dbus-run-session sqlite3 python3 ps2pdf; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done
WORK="$(mktemp -d)"
SHOT_PREFIX=pdf-zoom-anchor
source "$(dirname "$0")/window_session.sh"

# A letter page with a square of 60 points at its middle, and a title.
cat >"$WORK/square.ps" <<'PS'
%!PS
<< /PageSize [612 792] >> setpagedevice
[ /Title (Square Middle) /DOCINFO pdfmark
276 366 moveto 60 0 rlineto 0 60 rlineto -60 0 rlineto closepath fill
showpage
PS
ps2pdf -sPAPERSIZE=letter "$WORK/square.ps" "$WORK/square.pdf"
import_book "$WORK/square.pdf"

# The page below the top bar in the window at its default size.
box=(0 48 900 584)
# The square's middle and width on the screen: "X Y WIDTH".
square() {
  shot "$1"
  python3 - "$(python3 "$(dirname "$0")/page_shots.py" extent "${box[@]}" "$ARTIFACTS/$SHOT_PREFIX-$1.png")" <<'PY'
import json, sys
v = json.loads(sys.argv[1])
if not v["lines"]:
    print("none")
else:
    print((v["left"] + v["right"]) / 2, (v["top"] + v["bottom"]) / 2, v["right"] - v["left"] + 1)
PY
}
# Whether the square at NOW is where WANT_X WANT_Y says, within 4 pixels.
near() { python3 -c 'import sys; x, y, _w, wx, wy = map(float, sys.argv[1:]); sys.exit(0 if abs(x - wx) <= 4 and abs(y - wy) <= 4 else 1)' $1 $2; }

run_program
open_book_at 0
[[ -n "$(reading)" ]] || { shot not-open; fail "the PDF did not open"; }
after_input -t 5 xdotool mousemove 450 340 || true
wait_until_screen_settles
at=$(square fit)
echo "fitted: $at"
[[ "$at" != none ]] || fail "no square on the fitted page"

# Ctrl+plus eight times, past the window's size: the middle of the view stays.
for step in 1 2 3 4 5 6 7 8; do
  after_input xdotool key ctrl+plus || fail "Ctrl+plus $step changed nothing"
  now=$(square "plus-$step")
  echo "Ctrl+plus $step: $now"
  [[ "$now" != none ]] || fail "Ctrl+plus $step: the square left the view"
  read -r x y _ <<<"$at"
  near "$now" "$x $y" || fail "Ctrl+plus $step: the square moved from $at to $now"
done
read -r _ _ width <<<"$now"
((${width%.*} > 100)) || fail "eight steps in left the square $width pixels wide"

# Ctrl with the wheel, the pointer beside the square: the point under the
# pointer stays, so the square moves from it by the zoom's factor.
read -r x y w <<<"$now"
px=$(python3 -c "print(round($x + 150))")
py=$(python3 -c "print(round($y + 90))")
after_input -t 5 xdotool mousemove "$px" "$py" || true
wheel_step() {
  local name=$1 button=$2 before=$3
  after_input xdotool keydown ctrl click "$button" keyup ctrl || fail "Ctrl+wheel ($name) changed nothing"
  local after
  after=$(square "$name")
  echo "Ctrl+wheel $name at $px $py: $before -> $after" >&2
  [[ "$after" != none ]] || fail "Ctrl+wheel $name: the square left the view"
  local want
  want=$(python3 -c 'import sys; x, y, w, x2, y2, w2, px, py = map(float, sys.argv[1:]); k = w2 / w; print(px + k * (x - px), py + k * (y - py))' $before $after "$px" "$py")
  near "$after" "$want" || fail "Ctrl+wheel $name: the square is at $after, not at $want that keeps the point under the pointer"
  echo "$after"
}
now=$(wheel_step wheel-in 4 "$now" | tail -1)
now=$(wheel_step wheel-out 5 "$now" | tail -1)
stop_program

echo "pdf zoom anchor e2e: ok"
