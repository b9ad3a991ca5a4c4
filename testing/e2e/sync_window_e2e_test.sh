#!/usr/bin/env bash
# Settings → Sync in the real program, under a private keyring, against a
# loopback lighttpd WebDAV server: a wrong password is refused with the
# server probe's message and nothing is stored (no keyring entry, no
# connection file); the right one connects, stores the password in the
# keyring only, and Test reaches the server. Screenshots of each step are
# left in ARTIFACTS for a person to look at.
#   sync_window_e2e_test.sh PROGRAM BQ_INVOKE ARTIFACTS
set -euo pipefail

PROGRAM="$1"
BQ="$2"
ARTIFACTS="$3"
for tool in Xvfb xdotool import dbus-run-session dbus-send gnome-keyring-daemon secret-tool lighttpd; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done
source "$(dirname "$0")/keyring_window_session.sh"
source "$(dirname "$0")/webdav_server.sh"
shot() { import -window root "$ARTIFACTS/sync-window-$1.png"; }

password=bq-window-4711
dav_config "$password"
lighttpd -D -f "$srv/lighttpd.conf" &
server_pid=$!
wait_until 10 port_listens "$PORT" || true

stored_password() { secret-tool lookup service Brindlequay.WebDAV.v2 account connection-secret 2>/dev/null || true; }
connection_file="$DATA/cloud_sync/webdav/webdav_connection.json"

# The Sync page's fields, in the panel Ctrl+, opens; the form moves down by
# the Disconnect button once a connection is stored. type_into
# (window_waits.sh) waits until what was typed is on the screen, so that
# the click after it comes behind its keys, as a hand's does.
field() { type_into 590 "$1" "$2"; }
# The Connect button, clicked once the typing is drawn.
click_connect() { xdotool mousemove 581 590 click 1; }
# Waits up to 20 s for a condition (a command) to hold.
await() { wait_until 20 "$@"; }

run_program
after_input xdotool key ctrl+comma || fail "Ctrl+, showed no settings"
after_input xdotool mousemove 75 394 click 1 || fail "Settings → Sync showed nothing"
shot empty
field 361 "http://127.0.0.1:$PORT/"
field 418 reader
field 476 not-the-password
click_connect
await grep -q '" 401 ' "$srv/access.log" || fail "the wrong password never reached the server"
wait_until_screen_settles
shot wrong-password
[[ -z "$(stored_password)" ]] || fail "a refused password was stored in the keyring"
[[ ! -e "$connection_file" ]] || fail "a refused connection was written to $connection_file"

field 476 "$password"
click_connect
has_password() { [[ "$(stored_password)" == "$password" ]]; }
await has_password || fail "the password is not in the keyring"
wait_until_screen_settles
shot connected
await test -s "$connection_file" || fail "the connection was not written"
grep -q "127.0.0.1:$PORT" "$connection_file" || fail "the connection file names another server"
# lighttpd writes its access log in bursts.
await grep -q 'PUT /Brindlequay/.connection-probe-.* 201 ' "$srv/access.log" || fail "no probe was written"

# Each probe puts a file of its own name, reads it back and deletes it:
# once the connection's probe is logged to its end, the probes put so far
# are known, and Test's is one with another name.
probe_names() { grep -o 'PUT /Brindlequay/\.connection-probe-[^ ]*\.json' "$srv/access.log" | sed 's/^PUT //' | sort -u; }
probes_ended() {
  local name
  for name in $(probe_names); do grep -q "DELETE $name " "$srv/access.log" || return 1; done
}
await probes_ended || fail "the connection's probe was not deleted from the server"
probes=$(probe_names)
# Test, below the Disconnect button now.
xdotool mousemove 516 624 click 1
probed_again() { [[ -n "$(comm -13 <(echo "$probes") <(probe_names))" ]]; }
await probed_again || fail "Test did not probe the server"
wait_until_screen_settles
shot tested
stop_program
if grep -ra -- "$password" "$DATA" "$WORK/window.log" >/dev/null; then fail "the password was written in the clear"; fi
echo "sync window: ok (screenshots in $ARTIFACTS)"
