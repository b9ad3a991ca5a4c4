#!/usr/bin/env bash
# End to end in the real program: with a StatusNotifierWatcher stub on its
# private session bus, the running program registers a tray item whose
# Title and IconName are the program's and whose dbusmenu holds Show Brindle
# Quay, Import books… and Quit; an Event "clicked" on Import books… opens
# the import's file dialog, and Quit closes the main window, which ends the
# program. A screenshot of the dialog is left in ARTIFACTS.
#   desktop_tray_test.sh PROGRAM ARTIFACTS
set -euo pipefail

PROGRAM="$1"
ARTIFACTS="$2"
PY=/usr/bin/python3
for tool in Xvfb xdotool import dbus-run-session; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done
"$PY" -c 'import gi' 2>/dev/null || { echo "SKIP: python3-gi is missing"; exit 77; }

WORK="$(mktemp -d)"
source "$(dirname "$0")/window_program.sh"
mkdir -p "$ARTIFACTS"
WATCHER="$(cd "$(dirname "$0")/../desktop" && pwd)/status_notifier_watcher.py"

# The watcher owns its name on the program's bus before the program starts;
# on a loaded machine its Python and GObject start can take many seconds, so
# the session waits for it up to 60 s rather than start the program without it.
cat > "$WORK/session.sh" <<INNER
"$PY" "$WATCHER" "$WORK/watcher.ready" "$WORK/watcher.json" "Import books…" 2>>"$WORK/watcher.log" &
for _ in \$(seq 600); do [[ -e "$WORK/watcher.ready" ]] && break; sleep 0.1; done
[[ -e "$WORK/watcher.ready" ]] || { echo "the status notifier watcher did not start" >>"$WORK/watcher.log"; exit 1; }
exec "$PROGRAM"
INNER
setsid dbus-run-session -- bash "$WORK/session.sh" >>"$WORK/window.log" 2>&1 </dev/null &
app_pid=$!
wait_until 60 test -e "$WORK/watcher.json" || { cat "$WORK/watcher.log" >&2 2>/dev/null || true; fail "no tray item registered with the watcher"; }
cat "$WORK/watcher.json"; echo
"$PY" - "$WORK/watcher.json" <<'PY' || fail "the tray item is not as expected"
import json, sys
seen = json.load(open(sys.argv[1]))
assert len(seen["registrations"]) == 1, seen
item = seen["item"]
assert item["Title"] == "Brindle Quay", item
assert item["IconName"] == "com.morvai.brindlequay", item
assert item["Status"] == "Active", item
labels = [e["label"] for e in seen["menu"]]
assert labels == ["Show Brindle Quay", "Import books…", "Quit"], labels
assert "clicked" in seen, seen
PY
dialog=""
dialog_shown() {
  dialog=$(xdotool search --onlyvisible --name '^Import books$' 2>/dev/null | head -1 || true)
  [[ -n "$dialog" ]]
}
wait_until 20 dialog_shown || true
wait_until_screen_settles
import -window root "$ARTIFACTS/tray-import-dialog.png"
[[ -n "$dialog" ]] || fail "Import books… in the tray menu opened no file dialog"
xdotool key --window "$dialog" Escape
dialog_gone() { ! xdotool search --onlyvisible --name '^Import books$' >/dev/null 2>&1; }
wait_until 10 dialog_gone || true
program=$(pgrep -g "$app_pid" -x brindlequay | head -1)
[[ -n "$program" ]] || fail "the program is not running"
touch "$WORK/watcher.json.Quit"
wait_until 20 process_ended "$program" || fail "Quit in the tray menu left the program running"
echo "PASS"
