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
# Opens the book at grid POSITION, which must be NAME, and takes the
# screenshot NAME-opened with the pointer away from the page; prints the
# book's id. ENTRY_OF holds the entries by book (import_entries).
book_at() {
  open_book_at "$1"
  local book
  book=$(reading)
  [[ -n "$book" ]] || { shot "failed-at-$1"; fail "no book opened from grid position $1"; }
  read -r name _ <<<"${ENTRY_OF[$book]}"
  [[ "$name" == "$2" ]] || fail "grid position $1 opened $name, not $2"
  xdotool mousemove 600 600
  wait_until_screen_settles
  shot "$2-opened"
  echo "$book"
}
# The book being read: the reader names the window after it. The window's
# name follows the book's landing, so this waits up to 20 s for a window
# named after a book; nothing when none is.
window_book() {
  local title
  title=$(xdotool search --onlyvisible --class "" getwindowname %@ 2>/dev/null | grep -v '^$' | head -1)
  python3 - "$DATA/data.db" "$title" <<'FIND'
import sqlite3, sys
row = sqlite3.connect(sys.argv[1]).execute("SELECT uuid FROM books WHERE title = ?", (sys.argv[2],)).fetchone()
print(row[0] if row else "")
FIND
}
reading() {
  local book=""
  window_named() { book=$(window_book); [[ -n "$book" ]]; }
  wait_until 20 window_named || true
  echo "$book"
}
# The top bar shows while the pointer moves over it; the back button is its first.
back_to_library() {
  xdotool mousemove 450 340
  after_input -t 5 xdotool mousemove 22 22 || true
  after_input xdotool click 1 || fail "the back button showed no library"
  # The book's detail sheet is still open over the grid (unless the book
  # was opened from the command line).
  after_input -t 5 xdotool key Escape || true
}
# The saved place of a book: its CFI and percentage.
position_of() { sql "SELECT coalesce(last_cfi, '') || ' ' || coalesce(last_percentage, 0) FROM book_stats WHERE book_uuid = '$1'"; }
# Whether the saved place of BOOK is set and differs from PLACE.
moved_from() { local now; now=$(position_of "$1"); [[ -n "${now%% *}" && "$now" != "$2" ]]; }
# Turns the page of BOOK with KEY FIRST times, each turn's place stored
# before the next (up to 10 s each), then more while a loaded machine has
# not yet laid the book out or stored the place (up to eight), until the
# saved place differs from OPENED; prints the place.
turn_until_moved() {
  local book="$1" key="$2" opened="$3" first="$4" before
  for _ in $(seq 1 "$first"); do
    before=$(position_of "$book")
    xdotool key "$key"
    wait_until 10 moved_from "$book" "$before" || true
  done
  for _ in 1 2 3 4 5 6 7 8; do
    moved_from "$book" "$opened" && break
    xdotool key "$key"
    wait_until 10 moved_from "$book" "$opened" || true
  done
  wait_until_screen_settles || true
  position_of "$book"
}
# Whether the one bookmark of BOOK holds WORD ("-": any text).
bookmark_holds() {
  local marks
  marks=$(invoke get_book_bookmarks "{\"bookUuid\":\"$1\"}") || return 1
  python3 - "$marks" "$2" <<'CHECK' || { echo "bookmarks: $marks" >&2; return 1; }
import json, sys
marks, word = json.loads(sys.argv[1]), sys.argv[2]
sys.exit(not (len(marks) == 1 and (word == "-" or word in (marks[0].get("text_snapshot") or ""))))
CHECK
}
# Started again, each of the grid's first COUNT books opens where it was
# left: LEFT_AT holds the places by book, ENTRY_OF the entries (name first).
reopen_each_in_place() {
  local count="$1" i book name again
  run_program
  for i in $(seq 0 $((count - 1))); do
    open_book_at "$i"
    book=$(reading)
    [[ -n "$book" && -n "${LEFT_AT[$book]:-}" ]] || { shot "failed-reopening-$i"; fail "reopening: no known book opened from grid position $i"; }
    read -r name _ <<<"${ENTRY_OF[$book]}"
    shot "$name-reopened"
    again=$(position_of "$book")
    [[ "${again%% *}" == "${LEFT_AT[$book]%% *}" ]] ||
      fail "$name: reopened at '$again', left at '${LEFT_AT[$book]}'"
    back_to_library
  done
  stop_program
}
# Whether the screenshot ARTIFACTS/SHOT_PREFIX-SHOT.png shows ink on the right
# half of the page area alone (the window's default size, under its top bar):
# a right-to-left book's first page or cover.
ink_on_right_half_only() {
  local measured
  measured=$(python3 "$(dirname "${BASH_SOURCE[0]}")/page_ink.py" halves "$ARTIFACTS/$SHOT_PREFIX-$1.png" 0 44 900 592)
  python3 - "$measured" <<'CHECK'
import json, sys
m = json.loads(sys.argv[1])
ok = m["left"] == 0 and m["right"] > 10000
if not ok:
    print(f"ink by half: {m}")
sys.exit(0 if ok else 1)
CHECK
}
# Imports the file (second field) of each ENTRY from DIR, keeping in the
# global ENTRY_OF the entry of the book each import added, then sorts the
# grid by title so that reading a book does not move it.
import_entries() {
  local dir="$1" entry file known uuid
  shift
  for entry in "$@"; do
    read -r _ file _ <<<"$entry"
    known=$(sql "SELECT group_concat(quote(uuid)) FROM books" || true)
    import_book "$dir/$file"
    uuid=$(sql "SELECT uuid FROM books WHERE uuid NOT IN (${known:-''})")
    [[ -n "$uuid" ]] || fail "the import of $file added no book"
    ENTRY_OF[$uuid]="$entry"
  done
  invoke update_setting '{"key":"library.sort.v1","value":"{\"field\":\"title\",\"order\":\"ascending\"}"}' >/dev/null ||
    fail "update_setting"
}
# The program's window, and resizing it (no window manager: xdotool sets
# the size itself).
window_id() { xdotool search --onlyvisible --name . 2>/dev/null | head -1; }
# Resizes the window to W x H; the pointer rests over the page, where no
# bar shows.
resize_to() {
  after_input -t 10 xdotool windowsize "$(window_id)" "$1" "$2" || true
  xdotool mousemove $(($1 / 2)) $(($2 / 2))
  wait_until_screen_settles
}
# Whether CFI A comes before CFI B ("lt") or not after it ("le") in the book.
cfi_order() {
  python3 - "$1" "$2" "$3" <<'ORDER'
import re, sys
a, b, how = sys.argv[1:]
key = lambda cfi: [int(n) for n in re.findall(r"[/:](\d+)", cfi.split("(", 1)[-1])]
sys.exit(0 if (key(a) < key(b) if how == "lt" else key(a) <= key(b)) else 1)
ORDER
}
