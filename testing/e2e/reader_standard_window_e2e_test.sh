#!/usr/bin/env bash
# How the real program's window shows pages of the books of
# make_standard_books.py, each opened from the command line:
# - jxl.epub: its JPEG XL picture is drawn, 320x200 of its colour (the web
#   view draws no JPEG XL: it showed the picture's alternate text).
# Screenshots are left in ARTIFACTS.
#   reader_standard_window_e2e_test.sh PROGRAM ARTIFACTS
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
shot() { import -window root "$ARTIFACTS/standard-$1.png"; }
python3 "$here/make_standard_books.py" "$WORK/books" || fail "the books could not be made"
# The extent of the pixels of colour RRGGBB in screenshot SHOT's region X Y W H.
colour_in() { python3 "$here/page_ink.py" colour "$ARTIFACTS/standard-$1.png" "${@:3}" "$2"; }
# Whether JSON extent EXTENT is W by H pixels, give or take two.
sized() {
  python3 - "$1" "$2" "$3" <<'CHECK'
import json, sys
e, w, h = json.loads(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
ok = e.get("left") is not None and abs(e["right"] - e["left"] + 1 - w) <= 2 and abs(e["bottom"] - e["top"] + 1 - h) <= 2
sys.exit(0 if ok and e["count"] >= 0.95 * w * h else 1)
CHECK
}

run_program "$WORK/books/jxl.epub"
shot jxl
picture=$(colour_in jxl 14968c 0 0 900 680)
sized "$picture" 320 200 || fail "the JPEG XL picture is not drawn at 320x200: $picture"
stop_program

echo "PASS"
