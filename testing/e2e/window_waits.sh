# Sourced by the window tests (through window_program.sh) once WORK is set:
# waits for the states the tests go on from, each up to a bound that only a
# broken program reaches, never a fixed pause. The program logs at debug
# level, so that the pages' console lines (their "[timing] NAME" marks) join
# WORK/window.log beside the shell's own lines.
export BRINDLEQUAY_LOG=${BRINDLEQUAY_LOG:-debug}
# wait_until TIMEOUT CMD...: until the command holds, for up to TIMEOUT seconds.
source "$(dirname "${BASH_SOURCE[0]}")/../wait_until.sh"

# The lines of the window's log so far: a mark looked for after an input is
# looked for in the lines written after it (wait_for_log MARK TIMEOUT SINCE).
log_lines() { if [[ -f "$WORK/window.log" ]]; then wc -l <"$WORK/window.log"; else echo 0; fi; }

# Whether the window's log holds a line matching the extended regex MARK
# after its first SINCE lines. (grep stops at the first match: the log is
# given to it so that the reader it stops is no part of a pipeline, whose
# SIGPIPE pipefail would count as no match.)
log_has() { grep -qaE -- "$1" < <(tail -n +$((${2:-0} + 1)) "$WORK/window.log" 2>/dev/null); }

# Until the window's log holds a line matching MARK after its first SINCE
# lines (0: anywhere), for up to TIMEOUT seconds (60).
wait_for_log() { wait_until "${2:-60}" log_has "$1" "${3:-0}"; }

# Until the query's answer is WANTED, for up to TIMEOUT seconds (60):
# wait_for_sql QUERY WANTED [TIMEOUT]. The database is read with sql.
sql_is() { [[ "$(sql "$1" 2>/dev/null)" == "$2" ]]; }
wait_for_sql() { wait_until "${3:-60}" sql_is "$1" "$2"; }

# Whether the process PID has ended.
process_ended() { ! kill -0 "$1" 2>/dev/null; }

# Whether something listens on the loopback port PORT.
port_listens() { (echo >"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
# Whether a loopback test server has written its "listening PORT" line to FILE.
server_listens() { grep -q '^listening ' "$1" 2>/dev/null; }

# Until a file exists and is not empty, for up to TIMEOUT seconds (60).
wait_for_file() { wait_until "${2:-60}" test -s "$1"; }

# Until the screen stops changing (screenshots a quarter of a second apart
# alike for 0.75 s but for a caret's blink), for up to TIMEOUT seconds (30):
# the page painted after an input whose own end the program does not log.
# A screen still moving when the time is up fails the wait (and so the
# test, under set -e): what the checks after it would read is not the page
# they are about. A caller that expects a moving page says so (|| true).
wait_until_screen_settles() {
  python3 "$(dirname "${BASH_SOURCE[0]}")/screen_settles.py" "${1:-30}" && return 0
  echo "FAIL: the screen was still changing after ${1:-30} s" >&2
  return 1
}

# Takes the screenshot NAME (with the test's `shot`) again until the command
# after it holds for it (given NAME last), for up to 30 s; the checks that
# follow read that screenshot. For a page that changes to show what is
# checked, however long a loaded machine takes to paint it.
shot_until() {
  local name=$1
  shift
  for _ in $(seq 60); do
    shot "$name"
    "$@" "$name" && return 0
    sleep 0.5
  done
  return 1
}

# Runs the input (a command, such as xdotool's) and waits until the screen
# has changed from what it showed before it (for up to 20 s, or the seconds
# given with -t) and then stopped changing (up to 30 s more):
# after_input [-t SECONDS] CMD... Fails when the screen did not change,
# which an input that must show something treats as its failure.
after_input() {
  local before="$WORK/screen-before.rgb" change=20
  [[ "$1" == -t ]] && { change=$2; shift 2; }
  python3 "$(dirname "${BASH_SOURCE[0]}")/screen_settles.py" save "$before"
  "$@"
  python3 "$(dirname "${BASH_SOURCE[0]}")/screen_settles.py" "$change" "$before" || return 1
  wait_until_screen_settles 30
}

# Clicks at X Y and waits for what the click shows; fails when it shows
# nothing.
press() { after_input xdotool mousemove "$1" "$2" click 1 || fail "the click at $1 $2 showed nothing"; }

# Clicks the text field at X Y, empties it and types TEXT at 15 ms a key,
# as a fast typist does, then waits until the page has drawn what was
# typed and stands still; fails when the typing showed nothing. The engine
# takes keys and clicks through separate queues: a click sent while keys
# still wait behind a slow paint reaches the page ahead of them and moves
# the focus before they land, so what comes after the typing waits for it
# to be on the screen.
type_into() {
  xdotool mousemove "$1" "$2" click 1
  after_input xdotool key ctrl+a BackSpace type --delay 15 "$3" || fail "the typing into the field at $1 $2 showed nothing"
}

# Runs the input (a click on a book, a key) and waits until the book it
# opens has landed at its place in the reader and the page stands still;
# fails when it does not open.
open_by() {
  local since
  since=$(log_lines)
  "$@"
  wait_for_log "\\[timing\\] surface:landed" 60 "$since" || fail "the book did not open"
  wait_until_screen_settles
}
