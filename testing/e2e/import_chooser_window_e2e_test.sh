#!/usr/bin/env bash
# End to end in the real program: one Import books chooser at a time.
# Return, which reaches the main window (no window manager moves the
# keyboard to the chooser), where the Import books button keeps the focus,
# opens no second chooser over the first.
# Screenshots are left in ARTIFACTS.
#   import_chooser_window_e2e_test.sh PROGRAM BQ_INVOKE ARTIFACTS
set -euo pipefail

source "$(dirname "$0")/window_opening.sh" import-chooser "$@"

choosers() { xdotool search --onlyvisible --name '^Import books$' 2>/dev/null | wc -l; }
choosers_are() { [[ "$(choosers)" == "$1" ]]; }

run_program
# The library tab, then Import books (the window's default size).
xdotool mousemove 31 190 click 1
wait_until_screen_settles
xdotool mousemove 805 85 click 1
wait_until 30 choosers_are 1 || { shot no-chooser; fail "Import books opened no chooser"; }
wait_until_screen_settles
xdotool key Return
wait_until_screen_settles
shot after-return
choosers_are 1 || fail "Return on the main window opened another chooser: $(choosers) choosers are open"
echo "PASS"
