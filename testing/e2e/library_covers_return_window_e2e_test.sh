#!/usr/bin/env bash
# End to end in the real program: the library grid lets its cover pictures
# go while it stays behind the reader, and shows them again when the reader
# is left. Two books with covers are imported; the grid is shot with its
# covers loaded; a book is read for longer than the grid waits before it
# lets go; back in the library, the grid is shot again and again until its
# covers are as they were, which must happen within a few seconds. Prints
# how long the covers took to come back. Screenshots are left in ARTIFACTS.
#   library_covers_return_window_e2e_test.sh PROGRAM BQ_INVOKE ARTIFACTS
set -euo pipefail

PROGRAM="$1"
BQ="$2"
ARTIFACTS="$3"
for tool in Xvfb xdotool import compare convert dbus-run-session pandoc sqlite3 python3; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done
WORK="$(mktemp -d)"
SHOT_PREFIX=covers-return
source "$(dirname "$0")/window_session.sh"

# Two books with pictures for covers, of two colours, so that a cover
# missing from the grid shows as the placeholder's gradient instead.
for n in 1 2; do
  colour=$([[ $n == 1 ]] && echo '#c0392b' || echo '#1f6f8b')
  convert -size 600x900 "xc:$colour" -fill white -draw "circle 300,450 300,200" "$WORK/cover$n.png"
  { echo "# Chapter $n"; echo; for _ in $(seq 1 40); do printf 'Ships came in along the quay. '; done; echo; } > "$WORK/book$n.md"
  pandoc "$WORK/book$n.md" --metadata title="Covered Book $n" --epub-cover-image="$WORK/cover$n.png" -o "$WORK/book$n.epub"
  import_book "$WORK/book$n.epub"
done
invoke update_setting '{"key":"library.sort.v1","value":"{\"field\":\"title\",\"order\":\"ascending\"}"}' >/dev/null ||
  fail "update_setting"

# The first two tiles of the grid, without their edges (hover, focus ring).
grid_region() { convert "$1" -crop 280x200+100+200 +repage "$2"; }
differing_pixels() { compare -metric AE -fuzz 8% "$1" "$2" null: 2>&1 || true; }

run_program
xdotool mousemove 31 190 click 1
wait_until_screen_settles
shot grid-before
grid_region "$ARTIFACTS/$SHOT_PREFIX-grid-before.png" "$WORK/before.png"
# The covers are pictures, not the placeholder: the tiles hold the red and
# the blue of the two pictures.
python3 - "$WORK/before.png" <<'PY' || fail "the grid does not show the two cover pictures"
import subprocess, sys
rgb = subprocess.run(["convert", sys.argv[1], "-depth", "8", "rgb:-"], capture_output=True, check=True).stdout
pixels = [rgb[i:i + 3] for i in range(0, len(rgb), 3)]
red = sum(1 for p in pixels if p[0] > 170 and p[1] < 90 and p[2] < 80)
blue = sum(1 for p in pixels if p[0] < 60 and 90 < p[1] < 140 and 110 < p[2] < 170)
sys.exit(not (red > 500 and blue > 500))
PY

since=$(log_lines)
open_book_at 0
[[ -n "$(reading)" ]] || { shot failed-opening; fail "the first book did not open in the reader"; }
# The hidden grid lets its pictures go after a while out of sight.
wait_for_log "\\[timing\\] main:out-of-sight-released" 60 "$since" || fail "the hidden grid kept its pictures"
shot reading

xdotool mousemove 450 340
after_input -t 5 xdotool mousemove 22 22 || true
started=$(date +%s%N)
after_input xdotool click 1 || fail "the back button showed no library"
# The book's detail sheet is still open over the grid.
xdotool key Escape
back_ms=""
for i in $(seq 1 40); do
  import -window root "$WORK/after.png"
  grid_region "$WORK/after.png" "$WORK/after-grid.png"
  if (($(differing_pixels "$WORK/before.png" "$WORK/after-grid.png") < 200)); then
    back_ms=$((($(date +%s%N) - started) / 1000000))
    break
  fi
  sleep 0.1
done
shot grid-after
[[ -n "$back_ms" ]] || fail "back from the reader, the grid does not show its covers as before"
echo "covers back ${back_ms} ms after the reader's back button (a detail sheet closed in between)"
stop_program
echo "PASS"
