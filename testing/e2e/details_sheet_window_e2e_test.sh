#!/usr/bin/env bash
# End to end in the real program: a book's details sheet beside another
# book whose title is very long (pandoc books). The "Move notes to another
# edition" row offers that title, yet the sheet keeps to its width: the
# arrow keys that turn pages, pressed while the sheet is open, do not
# scroll it sideways (the sheet looks the same after them).
# Screenshots are left in ARTIFACTS.
#   details_sheet_window_e2e_test.sh PROGRAM BQ_INVOKE ARTIFACTS
set -euo pipefail

PROGRAM="$1"
BQ="$2"
ARTIFACTS="$3"
for tool in Xvfb xdotool import compare dbus-run-session pandoc sqlite3; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done
WORK="$(mktemp -d)"
SHOT_PREFIX=details-sheet
source "$(dirname "$0")/window_session.sh"

printf '# One\n\nThe tide came in over the quay.\n' >"$WORK/short.md"
pandoc "$WORK/short.md" --metadata title="Quay" -t epub3 -o "$WORK/short.epub"
long="The Harbour Master's Complete and Unabridged Register of Every Tide, Lamp, Gull and Vessel Seen From the Quay Wall in the Years of the New Lighthouse"
pandoc "$WORK/short.md" --metadata title="$long" -t epub3 -o "$WORK/long.epub"
import_book "$WORK/short.epub"
import_book "$WORK/long.epub"
invoke update_setting '{"key":"library.sort.v1","value":"{\"field\":\"title\",\"order\":\"ascending\"}"}' >/dev/null ||
  fail "update_setting"

run_program
# The library tab, then "Quay" (first by title): its details sheet.
xdotool mousemove 31 190 click 1
wait_until_screen_settles
after_input xdotool mousemove 160 290 click 1 || fail "the cover opened no details sheet"
shot open
# The keys reach the page in the order sent: once the screen stands still
# after them, what they did (nothing, when all is well) is on it.
xdotool key Right Right Right Left Right Right
wait_until_screen_settles
shot keys
# The sheet is the window's right 420 pixels.
changed=$(compare -metric AE -crop 400x600+490+0 "$ARTIFACTS/$SHOT_PREFIX-open.png" "$ARTIFACTS/$SHOT_PREFIX-keys.png" null: 2>&1 || true)
(( ${changed%%.*} < 500 )) || fail "the details sheet scrolled with the arrow keys ($changed pixels changed)"
# The page was taking keys: Escape, sent after the arrows, closes the sheet.
after_input xdotool key Escape || fail "the details sheet took no keys: Escape did not close it"
stop_program
echo "PASS"
