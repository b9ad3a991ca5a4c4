#!/usr/bin/env bash
# End to end in the real program: a button clicked the moment the pointer
# reaches it shows no tooltip over what the click opened. The click comes
# before the page has told the window of the button's tooltip, which came
# half a second later over the first item of the menu (the library's "…"),
# the activity list or the settings, and stayed until the pointer moved.
# The pointer moved a pixel on the button after the click shows none
# either; resting on a button without a click still shows its tooltip.
# A tooltip is the window's one mapped override-redirect window (no native
# menu is opened here). Screenshots are left in ARTIFACTS.
#   pressed_tooltip_window_e2e_test.sh PROGRAM BQ_INVOKE ARTIFACTS
set -euo pipefail

PROGRAM="$1"
BQ="$2"
ARTIFACTS="$3"
for tool in Xvfb xdotool xwininfo import dbus-run-session python3; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done
WORK="$(mktemp -d)"
SHOT_PREFIX=pressed-tooltip
source "$(dirname "$0")/window_session.sh"

# Whether a tooltip is shown: a mapped override-redirect window at the top
# level of the display.
tooltip_shown() {
  local w
  for w in $(xwininfo -root -children | awk '$1 ~ /^0x/ {print $1}'); do
    xwininfo -id "$w" -stats 2>/dev/null | tr -s ' ' | tr '\n' ' ' |
      grep -q 'Map State: IsViewable .*Override Redirect State: yes' && return 0
  done
  return 1
}
no_tooltip() { ! tooltip_shown; }

run_program
# The library, where the "…" menu is.
after_input xdotool mousemove 40 190 click 1 || fail "the Library tab did not show the library"

# name x y: the buttons clicked, in the window's default size.
cases=(
  "more-menu 860 34"
  "activity 40 597"
  "settings 40 646"
)
for entry in "${cases[@]}"; do
  read -r name x y <<<"$entry"
  # From a place of the page without a tooltip.
  xdotool mousemove 500 400
  wait_until 10 no_tooltip || { shot "$name-tooltip-before"; fail "$name: a tooltip showed away from every button"; }
  # The screen settles for longer than a tooltip waits before it shows.
  after_input xdotool mousemove "$x" "$y" click 1 || fail "$name: the click opened nothing"
  shot "$name-opened"
  tooltip_shown && fail "$name: a tooltip shows over what the click opened"
  xdotool mousemove $((x + 1)) "$y"
  wait_until_screen_settles
  tooltip_shown && { shot "$name-moved"; fail "$name: a tooltip shows once the pointer moved on the button"; }
  after_input xdotool key Escape || fail "$name: Escape did not close what the click opened"
done

# Without a click, the pointer resting on a button still shows its tooltip.
xdotool mousemove 500 400
wait_until 10 no_tooltip || fail "a tooltip showed away from every button"
xdotool mousemove 40 646
wait_until 10 tooltip_shown || { shot "no-hover-tooltip"; fail "the Settings button showed no tooltip under the pointer"; }
shot "hover"
stop_program
echo "PASS: no tooltip over what a click opened"
