#!/usr/bin/env bash
# End to end in the real program: a right click on a cover in the library
# opens the native book menu (a popup window of the program's own, with
# Read, Show in folder, Export source…, Delete…), and its Read opens the book
# in the reader, which records its reading place. Prints how long the popup
# took to appear after the click. Screenshots are left in ARTIFACTS.
#   desktop_menu_popup_test.sh PROGRAM BQ_INVOKE ARTIFACTS
set -euo pipefail

BQ="$2"
source "$(dirname "$0")/window_program_opening.sh" "$1" "$3" \
  Xvfb xdotool import dbus-run-session pandoc sqlite3
shot() { import -window root "$ARTIFACTS/menu-$1.png"; }

{ echo '# One'; echo; for _ in $(seq 60); do printf 'The harbour wall stood grey. '; done; echo; } > "$WORK/one.md"
pandoc "$WORK/one.md" --metadata title="Menu Book" -o "$WORK/book.epub"
"$BQ" --data-dir "$DATA" --cache-dir "$XDG_CACHE_HOME/com.morvai.brindlequay" --wait import_and_process_books \
  "{\"filePaths\":[\"$WORK/book.epub\"]}" >/dev/null 2>>"$WORK/invoke.log" || fail "import"
BOOK=$(sql "SELECT uuid FROM books")

# The windows the program has mapped: the popup adds one.
mapped() { xdotool search --onlyvisible --pid "$1" '' 2>/dev/null | sort; }
program_pid() { pgrep -g "$app_pid" -x brindlequay | head -1; }

run_program
pid=$(program_pid)
[[ -n "$pid" ]] || fail "the program is not running"
xdotool mousemove 31 190 click 1
wait_until_screen_settles
shot library
before=$(mapped "$pid")
xdotool mousemove 160 290
start=$(date +%s%N)
xdotool click 3
# A new window of menu size; others (the tray's own icon window) are small.
popup=""
for _ in $(seq 400); do
  for w in $(comm -13 <(echo "$before") <(mapped "$pid")); do
    eval "$(xdotool getwindowgeometry --shell "$w")"
    ((HEIGHT > 50)) && { popup=$w; break; }
  done
  [[ -n "$popup" ]] && break
  sleep 0.005
done
shown=$(date +%s%N)
[[ -n "$popup" ]] || { shot no-menu; fail "no native menu appeared after the right click"; }
echo "popup shown $(((shown - start) / 1000000)) ms after the click"
wait_until_screen_settles
shot popup
eval "$(xdotool getwindowgeometry --shell "$popup")"
# Four items and a separator, each about 26 px high on this theme.
((HEIGHT > 80 && HEIGHT < 300)) || fail "the popup is $WIDTH x $HEIGHT"
# The first item, Read.
after_input -t 5 xdotool mousemove $((X + 30)) $((Y + 14)) || true
open_by xdotool click 1
shot read
xdotool key Right
place_saved() { [[ "$(sql "SELECT last_cfi FROM book_stats WHERE book_uuid = '$BOOK'")" == epubcfi* ]]; }
wait_until 30 place_saved || true
cfi=$(sql "SELECT last_cfi FROM book_stats WHERE book_uuid = '$BOOK'")
[[ "$cfi" == epubcfi* ]] || fail "Read in the native menu did not open the book (reading place '$cfi')"
echo "PASS"
