# Sourced by the window tests that open books from the library grid, after
# WORK, PROGRAM, BQ, ARTIFACTS and SHOT_PREFIX are set: the display, data
# home and program of window_program.sh, and the commands, imports,
# screenshots and grid clicks these tests share.
source "$(dirname "${BASH_SOURCE[0]}")/window_program.sh"
mkdir -p "$ARTIFACTS"
invoke() {
  "$BQ" --data-dir "$DATA" --cache-dir "$XDG_CACHE_HOME/com.morvai.brindlequay" "$@" 2>>"$WORK/invoke.log"
}
import_book() {
  invoke --wait import_and_process_books "{\"filePaths\":[\"$1\"]}" >/dev/null || fail "import of $1"
}
shot() { import -window root "$ARTIFACTS/$SHOT_PREFIX-$1.png"; }
# The library tab, the cover at POSITION (counted from 0, five to a row in
# the window's default size), then "Read" in its detail sheet.
open_book_at() {
  local position="$1"
  xdotool mousemove 31 190 click 1
  sleep 2
  xdotool mousemove $((160 + 161 * (position % 5))) $((290 + 278 * (position / 5))) click 1
  sleep 1
  xdotool mousemove 665 148 click 1
  sleep 6
}
