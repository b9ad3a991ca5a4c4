# Sourced by the tests that use the real program in its window, after WORK
# (a fresh temporary directory) and PROGRAM are set: a display of its own,
# so that no other window lies under the clicks, a private data home under
# WORK, starting and stopping the program, and the clean-up on exit.
xvfb_pid=""
app_pid=""
source "$(dirname "${BASH_SOURCE[0]}")/../secrets/remove_private_tree.sh"
cleanup() {
  [[ -n "$app_pid" ]] && stop_program
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null || true
  # What the program's session bus started (a keyring, the portals) does
  # not outlive the test, kept folder or not.
  stop_private_tree_processes "$WORK"
  [[ -n "${KEEP:-}" ]] || remove_private_tree "$WORK"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; tail -30 "$WORK/window.log" >&2 2>/dev/null || true; exit 1; }

source "$(dirname "${BASH_SOURCE[0]}")/private_display.sh"
source "$(dirname "${BASH_SOURCE[0]}")/window_waits.sh"
start_private_display || fail "no display could be started"
xvfb_pid=$display_pid
export DISPLAY=$display_name
export XDG_DATA_HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/config" XDG_CACHE_HOME="$WORK/cache"
# A runtime folder of the test's own (unless a private keyring or bus of the
# test made one under WORK already): a keyring that a secret request starts
# on the program's session bus finds no daemon of another session there (on
# a desktop the login's runtime folder holds one, whose bus is not this
# one, and the request would wait for it in vain).
if [[ "${XDG_RUNTIME_DIR:-}" != "$WORK"/* ]]; then
  export XDG_RUNTIME_DIR="$WORK/run"
  mkdir -p "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
fi
export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 LIBGL_ALWAYS_SOFTWARE=1
DATA="$XDG_DATA_HOME/com.morvai.brindlequay"
# The program may hold a write lock for a moment: wait for it.
sql() { sqlite3 -cmd ".timeout 5000" "$DATA/data.db" "$1"; }

# The program runs in a process group of its own, with its session bus and
# what that bus starts, so that stopping it leaves nothing behind. A test
# that keeps its secrets in a private keyring sets PROGRAM_SESSION empty:
# the program then shares the test's bus, where that keyring answers.
# It waits until the front end has shown the window and its page has
# painted its first frame (the library's, or a book's given as arguments to
# the program, whose reader then shows the window without the library page),
# and the screen has stopped changing, however long a loaded machine takes.
run_program() {
  local since shown="main window shown reason=frontend-ready" painted="\[timing\] main:library-frame"
  (($# > 0)) && shown="main window shown reason=" painted="\[timing\] (surface:landed|main:library-frame)|reader open failed"
  since=$(log_lines)
  setsid ${PROGRAM_SESSION-dbus-run-session --} "$PROGRAM" "$@" >>"$WORK/window.log" 2>&1 </dev/null &
  app_pid=$!
  wait_until 90 program_shows "$shown" "$since" || return 0
  wait_until 60 program_shows "$painted" "$since" || return 0
  wait_until_screen_settles 30 || true
}
# Whether the program still runs and its log shows MARK after line SINCE;
# true as well once it has ended, which the test then finds out.
program_shows() { log_has "$1" "$2" || ! kill -0 "$app_pid" 2>/dev/null; }
# The library tab, the cover at POSITION (counted from 0, five to a row in
# the window's default size), then "Read" in its detail sheet; waits until
# the book has landed at its place (or its opening failed) and the page
# stands still.
open_book_at() {
  local position="$1" since
  xdotool mousemove 31 190 click 1
  wait_until_screen_settles
  after_input xdotool mousemove $((160 + 161 * (position % 5))) $((290 + 278 * (position / 5))) click 1 ||
    { shot "no-sheet-at-$position"; fail "the cover at grid position $position opened no detail sheet"; }
  since=$(log_lines)
  xdotool mousemove 665 148 click 1
  wait_for_log "\[timing\] surface:landed|reader open failed" 60 "$since" || true
  wait_until_screen_settles
}
# Ctrl+B on the page shown of BOOK, and its bookmark stored.
bookmarks_of() { sql "SELECT count(*) FROM book_bookmarks WHERE book_uuid = '$1' AND deleted_at IS NULL"; }
bookmark_page() {
  local before
  before=$(bookmarks_of "$1")
  xdotool key ctrl+b
  bookmarks_grew() { (($(bookmarks_of "$1") > before)); }
  wait_until 30 bookmarks_grew "$1" || fail "Ctrl+B stored no bookmark of $1"
}
# The highest peak resident memory of the program's web processes, in MB.
web_peak_mb() {
  local pid peak=0 mb
  for pid in $(pgrep -s "$app_pid" -f WebKitWebProcess); do
    mb=$(awk '$1 == "VmHWM:" { print int($2 / 1024) }' "/proc/$pid/status" 2>/dev/null || echo 0)
    ((mb > peak)) && peak=$mb
  done
  echo "$peak"
}
program_ended() { ! kill -0 "$app_pid" 2>/dev/null; }
stop_program() {
  kill -TERM -- "-$app_pid" 2>/dev/null || true
  wait_until 10 program_ended || true
  kill -KILL -- "-$app_pid" 2>/dev/null || true
  wait "$app_pid" 2>/dev/null || true
  app_pid=""
}
