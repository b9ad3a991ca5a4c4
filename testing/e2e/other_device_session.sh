# Sourced first by the window tests in which this window's device (B) meets
# another device (A) through a loopback lighttpd WebDAV server, run as
# `TEST PROGRAM BQ ARTIFACTS` (set by the test), with the tools the test
# needs as arguments:
#   source "$(dirname "$0")/other_device_session.sh" TOOL...
# Skips the test (exit 77) when a tool is missing or it does not run as root
# (device A needs a mount namespace of its own); then the session of
# keyring_window_session.sh, the server (start_dav sets `connect`, the
# connection command), and `device_a`, which runs its arguments ("NAME JSON"
# lines) in one bq-invoke session of device A, in a mount namespace of its
# own with its own machine id, session bus and keyring.
for tool in "$@"; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done
if [[ "$(id -u)" != 0 ]]; then
  echo "SKIP: device A needs a mount namespace of its own (root)"
  exit 77
fi
# The test's own arguments, for its run again in the keyring's session.
set -- "$PROGRAM" "$BQ" "$ARTIFACTS"
source "$(dirname "${BASH_SOURCE[0]}")/keyring_window_session.sh"
SECRETS="$(cd "$(dirname "${BASH_SOURCE[0]}")/../secrets" && pwd)"
source "$(dirname "${BASH_SOURCE[0]}")/webdav_server.sh"
sync_run='run_due_cloud_sync_core {"input":{}}'
intent='record_cloud_sync_intent {"input":{"reason":"manual"}}'

start_dav() {
  dav_config bq-secret
  lighttpd -D -f "$srv/lighttpd.conf" &
  server_pid=$!
  wait_until 10 port_listens "$PORT" || true
  connect="save_webdav_connection {\"input\":{\"server_url\":\"http://127.0.0.1:$PORT\",\"username\":\"reader\",\"password\":\"bq-secret\"}}"
}

A="$WORK/device-a"
mkdir -p "$A"
python3 -c 'import uuid; print(uuid.uuid4().hex)' >"$A/machine-id"
cat >"$A/step.sh" <<'STEP'
set -euo pipefail
dir="$1"; bq="$2"; secrets="$3"; shift 3
source "$secrets/private_keyring.sh"
start_private_keyring "$dir" >/dev/null
printf '%s\n' "$@" | "$bq" --data-dir "$dir/data" --cache-dir "$dir/cache" --batch - 2>>"$dir/invoke.log" |
  grep -v '^{"event"' || true
kill "$keyring_pid" 2>/dev/null || true
STEP
device_a() {
  unshare -m -- bash -c 'mount --bind "$1/machine-id" /etc/machine-id && shift &&
    exec dbus-run-session -- bash "$@" 2>/dev/null' _ "$A" "$A/step.sh" "$A" "$BQ" "$SECRETS" "$@"
}
sql_a() { sqlite3 "$A/data/data.db" "$1"; }
import_book_a() {
  "$BQ" --data-dir "$A/data" --cache-dir "$A/cache" --wait import_and_process_books \
    "{\"filePaths\":[\"$1\"]}" >/dev/null 2>>"$WORK/invoke.log" || fail "import of $1 on A"
}
