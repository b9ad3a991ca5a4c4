#!/usr/bin/env bash
# End to end in the real program: two crashes of a program that links the
# crash hook leave reports in the data directory; Settings → Crash reports
# and diagnostics lists them (home folder shown as [home]) with Send
# disabled while this build has no feedback address; "Save diagnostics…"
# through the save dialog writes a bundle of exactly summary.json and
# cloud-sync.json, and no save workspace stays behind. At the program's
# start the legacy diagnostics directory loses its session directories.
# Screenshots of each step are left in ARTIFACTS for a person to look at.
#   diagnostics_window_e2e_test.sh PROGRAM CRASH_CHILD ARTIFACTS
set -euo pipefail

PROGRAM="$1"
CRASH_CHILD="$2"
ARTIFACTS="$3"
for tool in Xvfb xdotool import dbus-run-session unzip; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done
WORK=$(mktemp -d)
source "$(dirname "$0")/window_program.sh"
mkdir -p "$ARTIFACTS"
shot() { import -window root "$ARTIFACTS/diagnostics-window-$1.png"; }
click() { press "$1" "$2"; }

mkdir -p "$DATA/diagnostics/session-old/logs" "$DATA/diagnostics/kept"
# Crashes as the program would have them, one second apart.
(HOME="$WORK/home" "$CRASH_CHILD" "$DATA/crash_reports" throw 2>/dev/null) || true
first_second=$(date +%s)
next_second() { (($(date +%s) > first_second)); }
wait_until 5 next_second || true
(HOME="$WORK/home" "$CRASH_CHILD" "$DATA/crash_reports" segv 2>/dev/null) || true
[[ $(ls "$DATA/crash_reports" | wc -l) == 2 ]] || fail "the crashes left no two reports"

run_program
[[ ! -e "$DATA/diagnostics/session-old" ]] || fail "the legacy session directory stayed"
[[ -d "$DATA/diagnostics/kept" ]] || fail "the legacy clean-up removed another directory"

# Settings (the account button), then the last section.
click 32 646
click 130 583
shot list
out="$WORK/saved/diagnostics.zip"
mkdir -p "$WORK/saved"
xdotool mousemove 352 478 click 1
dialog_shown() { xdotool search --onlyvisible --name "Save diagnostics" >/dev/null 2>&1; }
wait_until 30 dialog_shown || fail "no save dialog"
wait_until_screen_settles
shot save-dialog
xdotool search --name "Save diagnostics" windowfocus
xdotool key ctrl+a
xdotool type --delay 10 "$out"
wait_until_screen_settles
xdotool key Return
wait_for_file "$out" 10 || true
wait_until_screen_settles
shot saved
[[ -s "$out" ]] || fail "no bundle was saved"
[[ "$(unzip -Z1 "$out")" == $'summary.json\ncloud-sync.json' ]] || fail "unexpected entries: $(unzip -Z1 "$out")"
[[ $(ls -A "$WORK/saved") == diagnostics.zip ]] || fail "the save left more behind: $(ls -A "$WORK/saved")"
grep -q "$WORK/home" < <(unzip -p "$out") && fail "the bundle holds the home path"
echo "PASS"
