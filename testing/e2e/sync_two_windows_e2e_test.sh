#!/usr/bin/env bash
# Two devices, each with its own window, data directory, machine id and
# keyring, synchronised through one lighttpd WebDAV server: a note edited
# and saved in A's Thoughts view appears in B's Thoughts view with nobody
# touching B, paced by the windows' sync schedulers alone (the screenshot
# b-after shows it in B's view). Both run on
# this machine, so each runs in a mount namespace of its own with its own
# /etc/machine-id (the device uuid comes from it). Needs root; skipped (77)
# otherwise. Screenshots of both windows are left in ARTIFACTS.
#   sync_two_windows_e2e_test.sh PROGRAM BQ_INVOKE ARTIFACTS
set -euo pipefail

PROGRAM="$(realpath "$1")"
BQ="$(realpath "$2")"
ARTIFACTS="$3"
for tool in Xvfb xdotool import compare dbus-run-session gnome-keyring-daemon lighttpd sqlite3 unshare; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done
[[ "$(id -u)" == 0 ]] || { echo "SKIP: needs root for the mount namespaces"; exit 77; }
mkdir -p "$ARTIFACTS"
WORK="$(mktemp -d)"
if "$BQ" --data-dir "$WORK/probe" --cache-dir "$WORK/probe-cache" get_cloud_sync_next_action '{"input":{}}' 2>&1 |
  grep -q 'Command get_cloud_sync_next_action not found'; then
  rm -rf "$WORK"
  echo "SKIP: this build has no sync run commands"
  exit 77
fi
pids=()
source "$(dirname "${BASH_SOURCE[0]}")/../secrets/remove_private_tree.sh"
source "$(dirname "${BASH_SOURCE[0]}")/window_waits.sh"
source "$(dirname "${BASH_SOURCE[0]}")/webdav_server.sh"
on() { local display=$1; shift; DISPLAY="$display" "$@"; }
# Each process group asked to end, given up to 10 s to do so, then killed.
group_ended() { ! kill -0 -- "-$1" 2>/dev/null && ! kill -0 "$1" 2>/dev/null; }
cleanup() {
  for pid in "${pids[@]}"; do kill -TERM -- "-$pid" 2>/dev/null || kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait_until 10 group_ended "$pid" || true; done
  for pid in "${pids[@]}"; do kill -KILL -- "-$pid" 2>/dev/null || true; done
  [[ -n "${KEEP:-}" ]] || remove_private_tree "$WORK"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  for name in A B; do tail -15 "$WORK/$name/window.log" >&2 2>/dev/null || true; done
  exit 1
}

# The WebDAV server.
dav_config bq-secret
setsid lighttpd -D -f "$srv/lighttpd.conf" &
pids+=($!)
server_up() { (echo >"/dev/tcp/127.0.0.1/$PORT") 2>/dev/null; }
wait_until 10 server_up || fail "the WebDAV server did not start"

# A display for each window, so that neither lies over the other; the
# waits of the window tests (window_waits.sh), each run on one display with
# `on DISPLAY`.
source "$(dirname "$0")/private_display.sh"
displays=()
for _ in 1 2; do
  start_private_display setsid || fail "no two displays could be started"
  pids+=("$display_pid")
  displays+=("$display_name")
done

# One device: inside its namespace and session bus, its keyring, then the
# set-up commands ("NAME JSON" lines) through bq-invoke, whose replies go
# to setup.out, then the program in its window until it is stopped.
cat >"$WORK/device.sh" <<'DEVICE'
set -euo pipefail
dir="$1"; display="$2"; program="$3"; bq="$4"; secrets="$5"
shift 5
source "$secrets/private_keyring.sh"
start_private_keyring "$dir" >/dev/null
export DISPLAY="$display" XDG_DATA_HOME="$dir/xdg" XDG_CONFIG_HOME="$dir/xdg/config" XDG_CACHE_HOME="$dir/cache"
export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 LIBGL_ALWAYS_SOFTWARE=1
data="$XDG_DATA_HOME/com.morvai.brindlequay"
printf '%s\n' "$@" | "$bq" --data-dir "$data" --cache-dir "$dir/cache/bq" --batch - 2>>"$dir/invoke.log" |
  grep -v '^{"event"' >"$dir/setup.out" || true
touch "$dir/setup.done"
"$program" >>"$dir/window.log" 2>&1 </dev/null
DEVICE
secrets="$(cd "$(dirname "${BASH_SOURCE[0]}")/../secrets" && pwd)"
start_device() {
  local name="$1" display="$2"
  shift 2
  mkdir -p "$WORK/$name"
  python3 -c 'import uuid; print(uuid.uuid4().hex)' >"$WORK/$name/machine-id"
  setsid unshare -m -- bash -c 'mount --bind "$1/machine-id" /etc/machine-id && shift &&
    exec dbus-run-session -- bash "$@"' _ "$WORK/$name" "$WORK/device.sh" \
    "$WORK/$name" "$display" "$PROGRAM" "$BQ" "$secrets" "$@" >>"$WORK/$name/session.log" 2>&1 &
  pids+=($!)
  wait_until 60 test -e "$WORK/$name/setup.done" || fail "$name: set-up did not finish"
}
# Whether the window log of device NAME holds a line matching MARK.
logged() { grep -qaE -- "$2" "$WORK/$1/window.log" 2>/dev/null; }
# The window is shown once its front end is ready (on a loaded machine that
# may take a while); then its library page paints its first frame, and the
# screen of its DISPLAY stops changing.
wait_for_window() {
  wait_until 90 logged "$1" "main window shown reason=frontend-ready" || fail "$1: the window was not shown"
  wait_until 60 logged "$1" "\[timing\] main:library-frame" || fail "$1: the library page did not paint"
  on "$2" wait_until_screen_settles
}
sql() { sqlite3 "$WORK/$1/xdg/com.morvai.brindlequay/data.db" "$2"; }
shot() { DISPLAY="$2" import -window root "$ARTIFACTS/sync-two-windows-$1.png"; }
note_json() {
  local uuid="$1" title="$2" text="$3"
  printf '{"input":{%s"title":"%s","content":"<div>%s</div>","note_type":"note_v2_rich_blocks","replace_blocks":true,"blocks":[]}}' \
    "${uuid:+\"note_uuid\":\"$uuid\",}" "$title" "$text"
}

connect="save_webdav_connection {\"input\":{\"server_url\":\"http://127.0.0.1:$PORT/\",\"username\":\"reader\",\"password\":\"bq-secret\"}}"
# Quick pacing, so that B's own head checks come every few seconds.
budget='set_cloud_sync_request_budget_level {"level":"unlimited"}'
intent='record_cloud_sync_intent {"input":{"reason":"manual"}}'
run='run_due_cloud_sync_core {"input":{}}'

# A's set-up run sends the note: B's set-up starts once A's run says the
# server holds it.
start_device A "${displays[0]}" "$connect" "$budget" "save_note_document $(note_json '' 'Harbour log' 'first light')" \
  "$intent" "$run"
note=$(python3 - "$WORK/A/setup.out" <<'PY'
import json, sys
lines = open(sys.argv[1]).read().splitlines()
note = json.loads(lines[2])["note"]["uuid"]
run = json.loads(lines[4])
assert run["completion"] == "completed" and run["remote_overview"]["note_count"] == 1, run
print(note)
PY
) || fail "A's set-up did not send the note: $(cat "$WORK/A/setup.out")"
start_device B "${displays[1]}" "$connect" "$budget" "$intent" "$run" "$intent" "$run"
[[ "$(sql B "SELECT count(*) FROM notes WHERE uuid = '$note' AND deleted_at IS NULL")" == 1 ]] ||
  fail "B did not receive the note before the windows opened: $(cat "$WORK/B/setup.out")"
wait_for_window A "${displays[0]}"
wait_for_window B "${displays[1]}"

# Both windows show the Thoughts view; only A's is touched from here on.
for display in "${displays[@]}"; do
  on "$display" after_input xdotool mousemove 32 240 click 1 || fail "Thoughts showed nothing on $display"
done
shot a-before "${displays[0]}"
shot b-before "${displays[1]}"
# A's input, and A's input waited for until the screen has shown it.
A() { on "${displays[0]}" xdotool "$@"; }
# A_shows [-t SECONDS] ARGS...: after_input's bound on the change.
A_shows() { local t=(); [[ "$1" == -t ]] && { t=(-t "$2"); shift 2; }; on "${displays[0]}" after_input "${t[@]}" xdotool "$@"; }
# The note's card, its first paragraph, then Save.
A_shows mousemove 300 140 click 1 || fail "the note's card opened no editor in A"
shot a-editor "${displays[0]}"
A mousemove 500 141 click 1
A_shows key ctrl+a type --delay 15 'tide turned at noon' || fail "the typing in A's editor showed nothing"
shot a-edited "${displays[0]}"
A mousemove 853 282 click 1
has_text() { [[ "$(sql "$1" "SELECT content FROM notes WHERE uuid = '$note'")" == *"$2"* ]]; }
has_edit() { has_text "$1" 'tide turned at noon'; }
wait_until 60 has_edit B || true
has_edit A || fail "A did not save the edit"
has_edit B || fail "A's edit did not reach B"
# B's view, untouched, changes to show the edit: the note's first line on
# its card differs from the one shown before.
first_line_changed() {
  shot b-after "${displays[1]}"
  local changed
  changed=$(compare -metric AE -crop 700x30+100+132 "$ARTIFACTS/sync-two-windows-b-before.png" \
    "$ARTIFACTS/sync-two-windows-b-after.png" null: 2>&1 || true)
  ((${changed%%.*} > 50))
}
wait_until 30 first_line_changed || fail "B's Thoughts view did not show the edit that reached B"
on "${displays[1]}" wait_until_screen_settles
shot b-after "${displays[1]}"
on "${displays[0]}" wait_until_screen_settles
shot a-after "${displays[0]}"

# The password changed on the server: A's next run is refused, and
# Settings → Sync says so with the run's message.
printf 'reader:changed-on-the-server\n' >"$srv/users"
A mousemove 500 141 click 1
A_shows key ctrl+a type --delay 15 'the password changed' || fail "the second typing in A's editor showed nothing"
A mousemove 853 282 click 1
# Saved, then the editor's close button.
wait_until 30 has_text A 'the password changed' || fail "A did not save the second edit"
A_shows mousemove 868 28 click 1 || fail "the editor's close button showed nothing"
refused() { [[ "$(sql A "SELECT count(*) FROM cloud_sync_provider_runtime_state WHERE last_error_class = 'authentication_failed'")" != 0 ]]; }
wait_until 60 refused || fail "A's run with the old password was not refused"
A_shows key ctrl+comma || fail "Ctrl+, showed no settings in A"
A_shows mousemove 75 394 click 1 || fail "Settings → Sync showed nothing in A"
# Scrolled down to the run's message (a page already at its end stays).
A_shows -t 5 mousemove 550 500 click 5 click 5 click 5 click 5 click 5 || true
shot a-settings-auth-failed "${displays[0]}"
B_shows() { local t=(); [[ "$1" == -t ]] && { t=(-t "$2"); shift 2; }; on "${displays[1]}" after_input "${t[@]}" xdotool "$@"; }
B_shows key ctrl+comma || fail "Ctrl+, showed no settings in B"
B_shows mousemove 75 394 click 1 || fail "Settings → Sync showed nothing in B"
shot b-settings "${displays[1]}"
B_shows -t 5 mousemove 550 500 click 5 click 5 click 5 click 5 click 5 click 5 click 5 click 5 || true
shot b-settings-devices "${displays[1]}"
# Neither program, nor a set-up command, met a busy database.
for log in "$WORK"/{A,B}/{window,invoke}.log; do
  ! grep -m1 "database is locked" "$log" || fail "$log: a command failed on a busy database"
done
echo "sync two windows: ok (screenshots in $ARTIFACTS)"
