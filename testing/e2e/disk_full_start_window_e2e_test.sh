#!/usr/bin/env bash
# The program started on a disk with no byte spare, in its real window: the
# data folder is a small file system of its own (a tmpfs in a mount
# namespace of the test's) holding a library of one book, filled to the last
# byte. The window stays and its library page says the disk is full, where
# the program ended at once ("configure database connection: disk I/O
# error") and the user saw nothing; once space is freed, "Try again" starts
# the program with the library as it was (the book listed, the database
# whole). A first start with no room at all for a library says so too, and a
# library that cannot be opened for another cause is said in a plain
# dialog. Screenshots are left in ARTIFACTS.
#   disk_full_start_window_e2e_test.sh PROGRAM BQ_INVOKE ARTIFACTS
set -euo pipefail

# A mount namespace of the test's own, where it may mount a file system.
if [[ -z "${BQ_DISK_FULL_NAMESPACE:-}" ]]; then
  unshare -m true 2>/dev/null || { echo "SKIP: no mount namespace may be made here"; exit 77; }
  BQ_DISK_FULL_NAMESPACE=1 exec unshare -m -- "$0" "$@"
fi
source "$(dirname "$0")/window_opening.sh" disk-full "$1" "$2" "$3" pandoc

mkdir -p "$XDG_DATA_HOME"
mount -t tmpfs -o size=24m tmpfs "$XDG_DATA_HOME" || { echo "SKIP: no file system may be mounted here"; exit 77; }
printf '# Quay Room\n\nA book kept on a full disk.\n' >"$WORK/room.md"
pandoc "$WORK/room.md" --metadata title="Quay Room" -o "$WORK/room.epub"
import_book "$WORK/room.epub"
[[ "$(sql "SELECT title FROM books")" == "Quay Room" ]] || fail "the book was not imported"

# Fills the data folder's file system to its last byte.
fill_disk() {
  dd if=/dev/zero of="$XDG_DATA_HOME/filler" bs=1M 2>/dev/null || true
  dd if=/dev/zero of="$XDG_DATA_HOME/filler-tail" bs=1 2>/dev/null || true
  (($(df --output=avail -B1 "$XDG_DATA_HOME" | tail -1) == 0)) || fail "the disk still has room"
}
fill_disk
since=$(log_lines)
setsid dbus-run-session -- "$PROGRAM" >>"$WORK/window.log" 2>&1 </dev/null &
app_pid=$!
wait_for_log "the library has no room on the disk" 60 "$since" || fail "the set-up did not find the disk full"
wait_for_log "failed \(disk_full\)" 60 "$since" || fail "the window did not say the disk is full"
wait_until_screen_settles 30 || true
shot full
kill -0 "$app_pid" 2>/dev/null || fail "the program ended on a full disk"
! log_has "ending: the set-up failed" "$since" || fail "the program ended its set-up on a full disk"

# Room again: the library tab asks for the books, which starts the program.
rm -f "$XDG_DATA_HOME/filler" "$XDG_DATA_HOME/filler-tail"
since=$(log_lines)
xdotool mousemove 31 190 click 1
wait_for_log "database=ready" 60 "$since" || fail "the program did not start once there was room"
wait_until_screen_settles 30 || true
shot room
# The page's "Try again" beside the failure it showed reads the books: the
# book's cover shows.
cover() { python3 "$here/page_ink.py" colour "$ARTIFACTS/disk-full-$1.png" 105 182 138 207 363868 | python3 -c 'import json,sys; print(json.load(sys.stdin)["count"])'; }
(($(cover room) < 100)) || fail "a cover showed before the library was read"
xdotool mousemove 685 154 click 1
cover_shows() { shot started; (($(cover started) > 5000)); }
wait_until 30 cover_shows || fail "the library's book did not show once there was room"
[[ "$(sql "PRAGMA integrity_check")" == ok ]] || fail "the database is damaged"
[[ "$(sql "SELECT title FROM books")" == "Quay Room" ]] || fail "the library lost its book: $(sql "SELECT title FROM books")"
stop_program

# A first start, whose library has no room to be made, says so as well.
mkdir -p "$WORK/first"
mount -t tmpfs -o size=1m tmpfs "$WORK/first"
dd if=/dev/zero of="$WORK/first/filler" bs=4k 2>/dev/null || true
dd if=/dev/zero of="$WORK/first/filler-tail" bs=1 2>/dev/null || true
since=$(log_lines)
XDG_DATA_HOME="$WORK/first" setsid dbus-run-session -- "$PROGRAM" >>"$WORK/window.log" 2>&1 </dev/null &
app_pid=$!
wait_for_log "failed \(disk_full\)" 60 "$since" || fail "a first start on a full disk did not say so"
shot first
kill -0 "$app_pid" 2>/dev/null || fail "a first start on a full disk ended"
stop_program

# A library that cannot be opened for another cause (its database a folder)
# is said in a plain dialog over the window, and the program ends once it
# is closed.
mkdir -p "$WORK/unopened/com.morvai.brindlequay/data.db"
since=$(log_lines)
XDG_DATA_HOME="$WORK/unopened" setsid dbus-run-session -- "$PROGRAM" >>"$WORK/window.log" 2>&1 </dev/null &
app_pid=$!
wait_for_log "ending: the set-up failed" 60 "$since" || fail "a library that cannot be opened was not found out"
dialog() { xdotool search --onlyvisible --name '^Brindle Quay$' 2>/dev/null | while read -r w; do
  xdotool getwindowgeometry "$w" | grep -q 'Geometry: 900x680' || echo "$w"; done | head -1; }
dialog_shown() { [[ -n "$(dialog)" ]]; }
wait_until 60 dialog_shown || fail "no dialog said the library could not be opened"
window=$(dialog)
# Above the main window once that is shown (this display has no window
# manager to keep it there); its OK button spans its foot.
wait_for_log "main window shown" 60 "$since" || fail "the main window was not shown"
xdotool windowraise "$window"
wait_until_screen_settles 10 || true
shot unopened
kill -0 "$app_pid" 2>/dev/null || fail "the program ended before its dialog was closed"
read -r width height < <(xdotool getwindowgeometry "$window" | sed -n 's/.*Geometry: \([0-9]*\)x\([0-9]*\).*/\1 \2/p')
xdotool mousemove --window "$window" $((width / 2)) $((height - 15)) click 1
wait_until 20 process_ended "$app_pid" || fail "the program did not end once its dialog was closed"
app_pid=""
echo "PASS: a full disk at start is said in the window, the program starts once there is room, and another failure is said in a dialog"
