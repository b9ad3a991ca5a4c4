#!/usr/bin/env bash
# End to end in the real program: the session bus going away while the
# program runs, its window shown and its tray icon up, does not end it.
# GLib ends a process whose shared bus connection closes with SIGTERM,
# which the log told as a termination asked from outside; the program now
# says that the bus closed its connection, runs on, and ends when its main
# window is closed, saying so.
#   session_bus_loss_window_e2e_test.sh PROGRAM
set -euo pipefail

PROGRAM="$1"
for tool in Xvfb xdotool dbus-daemon python3 sqlite3; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done
here="$(dirname "$0")"
WORK="$(mktemp -d)"
source "$here/window_program.sh"

# A session bus of the test's own, which the test can take away.
bus=$(dbus-daemon --session --fork --print-address=1 --print-pid=1)
export DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p <<<"$bus")
bus_pid=$(sed -n 2p <<<"$bus")
trap 'kill "$bus_pid" 2>/dev/null || true; cleanup' EXIT

PROGRAM_SESSION="" run_program
kill -0 "$app_pid" 2>/dev/null || fail "the program did not start"
wait_for_log "tray [a-z]+ put up by the" 60 || fail "no tray icon was put up"

since=$(log_lines)
kill "$bus_pid"
wait_for_log "the session bus closed the program's connection" 30 "$since" ||
  fail "the loss of the session bus was not said"

# Still there: it ends when asked, by its main window's close.
window=$(xdotool search --pid "$app_pid" --onlyvisible 2>/dev/null | head -1 || true)
[[ -n "$window" ]] || fail "no visible window after the bus went: the program ended"
python3 "$here/close_window.py" "$window" || fail "the close request was not sent"
ended() { ! kill -0 "$app_pid" 2>/dev/null; }
wait_until 60 ended || fail "the program did not end when its window was closed"
wait "$app_pid" 2>/dev/null || true
app_pid=""
log_has "ending: the main window was closed" "$since" || fail "the end was not said to be the window's close"
! log_has "termination requested" "$since" || fail "the program was terminated: $(grep -a 'termination requested' "$WORK/window.log")"
echo "PASS"
