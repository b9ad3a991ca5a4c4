# Sourced by the window tests in which this window's device (B) meets
# another device (A) through a loopback lighttpd WebDAV server, after
# keyring_window_session.sh: the server (start_dav sets `connect`, the
# connection command), and `device_a`, which runs its arguments ("NAME JSON"
# lines) in one bq-invoke session of device A, in a mount namespace of its
# own with its own machine id, session bus and keyring. Needs root.
SECRETS="$(cd "$(dirname "${BASH_SOURCE[0]}")/../secrets" && pwd)"
sync_run='run_due_cloud_sync_core {"input":{}}'
intent='record_cloud_sync_intent {"input":{"reason":"manual"}}'

start_dav() {
  srv="$WORK/dav"
  mkdir -p "$srv/root" "$srv/uploads"
  printf 'reader:bq-secret\n' >"$srv/users"
  PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  cat >"$srv/lighttpd.conf" <<CONF
server.document-root = "$srv/root"
server.bind = "127.0.0.1"
server.port = $PORT
server.upload-dirs = ("$srv/uploads")
server.errorlog = "$srv/error.log"
server.modules = ("mod_webdav", "mod_auth", "mod_authn_file", "mod_accesslog")
mimetype.assign = ("" => "application/octet-stream")
webdav.activate = "enable"
webdav.is-readonly = "disable"
auth.backend = "plain"
auth.backend.plain.userfile = "$srv/users"
auth.require = ("" => ("method" => "basic", "realm" => "bq", "require" => "valid-user"))
accesslog.filename = "$srv/access.log"
CONF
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
