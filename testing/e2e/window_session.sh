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
# The book being read: the reader names the window after it.
# A loaded machine can take longer than the pause after the click to show
# the reader, so this waits up to 20 s for a window named after a book.
reading() {
  local title book
  for _ in $(seq 1 20); do
    title=$(xdotool search --onlyvisible --class "" getwindowname %@ 2>/dev/null | grep -v '^$' | head -1)
    book=$(python3 - "$DATA/data.db" "$title" <<'FIND'
import sqlite3, sys
row = sqlite3.connect(sys.argv[1]).execute("SELECT uuid FROM books WHERE title = ?", (sys.argv[2],)).fetchone()
print(row[0] if row else "")
FIND
    )
    [[ -n "$book" ]] && break
    sleep 1
  done
  echo "$book"
}
# The top bar shows while the pointer moves over it; the back button is its first.
back_to_library() {
  xdotool mousemove 450 340
  sleep 0.3
  xdotool mousemove 22 22
  sleep 1
  xdotool click 1
  sleep 2
  # The book's detail sheet is still open over the grid.
  xdotool key Escape
  sleep 1
}
