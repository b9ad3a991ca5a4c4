# The devices and servers of the sync end-to-end tests, sourced by them.
# Each device runs in a mount namespace of its own with its own machine id
# bound over /etc/machine-id (its device uuid comes from it), its own HOME
# and XDG_RUNTIME_DIR, and a private gnome-keyring in its own session bus.
# The sourcing script sets BQ (the bq-invoke program) first and may call
# `stop_server` and `stop_proxy` itself; `cleanup` runs on exit and keeps
# the work directory when KEEP_WORK is set. Without root or unshare (the
# devices' mount namespaces) the test is skipped (77) before anything starts.
if [[ "$(id -u)" != 0 ]] || ! command -v unshare >/dev/null; then
  echo "skipped: needs root and unshare"
  exit 77
fi
WORK="$(mktemp -d)"
server_pid=""
proxy_pid=""
cleanup() {
  [[ -n "$server_pid" ]] && kill "$server_pid" 2>/dev/null
  [[ -n "$proxy_pid" ]] && kill "$proxy_pid" 2>/dev/null
  wait 2>/dev/null || true
  [[ -n "${KEEP_WORK:-}" ]] && echo "kept $WORK" && return
  rm -rf "$WORK"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}

# One step on a device: the commands of its arguments ("NAME JSON" lines) in
# one bq-invoke session; prints the replies, one per line. The session's
# process id is in DIR/bq.pid while it runs, so that a test can kill it.
# With BQ_WAIT set, the session stays until its background work (imports
# among it) is idle; BQ_PDFIUM names the PDF library when one is built.
cat >"$WORK/step.sh" <<'STEP'
set -euo pipefail
dir="$1"
bq="$2"
shift 2
source "$SYNC_TEST_SECRETS/private_keyring.sh"
start_private_keyring "$dir" >/dev/null
# NO_KEYRING set: the session bus, and with it the keyring, cannot be reached.
[[ -z "${NO_KEYRING:-}" ]] || export DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/no-bus"
# DEVICE_FAKETIME set ("+600", "-600"): the program's clock is that many
# seconds off, through libfaketime (its timers keep the true pace).
clock=()
[[ -z "${DEVICE_FAKETIME:-}" ]] ||
  clock=(env LD_PRELOAD="$FAKETIME_LIB" FAKETIME="$DEVICE_FAKETIME" FAKETIME_DONT_FAKE_MONOTONIC=1)
"${clock[@]}" "$bq" --data-dir "$dir/data" --cache-dir "$dir/cache" ${BQ_WAIT:+--wait} \
  ${BQ_PDFIUM:+--pdfium-library "$BQ_PDFIUM"} --batch - \
  < <(printf '%s\n' "$@") >"$dir/replies" 2>>"$dir/invoke.log" &
pid=$!
echo "$pid" >"$dir/bq.pid"
wait "$pid" || true
rm -f "$dir/bq.pid"
# libfaketime names its shared clock state after the process and leaves it.
((${#clock[@]} == 0)) || rm -f "/dev/shm/faketime_shm_$pid" "/dev/shm/sem.faketime_sem_$pid"
grep -v '^{"event"' "$dir/replies" || true
kill "$keyring_pid" 2>/dev/null || true
STEP
# With DEVICE_CA_BUNDLE set, that file is bound over the system's CA bundle
# too, so the program trusts a test CA the way it trusts any other.
device() {
  local name="$1"
  shift
  unshare -m -- bash -c 'mount --bind "$1/machine-id" /etc/machine-id &&
    { [[ -z "${DEVICE_CA_BUNDLE:-}" ]] ||
      mount --bind "$DEVICE_CA_BUNDLE" /etc/ssl/certs/ca-certificates.crt; } && shift &&
    exec dbus-run-session -- bash "$@" 2>/dev/null' _ "$WORK/$name" "$WORK/step.sh" \
    "$WORK/$name" "$BQ" "$@"
}
# Saves a note titled $2 on device $1.
note() {
  device "$1" "save_note_document {\"input\":{\"title\":\"$2\",\"content\":\"<div>$2</div>\",\"note_type\":\"note_v2_rich_blocks\",\"replace_blocks\":true,\"blocks\":[]}}" >/dev/null
}
# The command that saves the note titled "Tide table" with the text $2, as
# the note $1 (a new note when empty); the one that renames the folder
# $folder to $1; and the note $note's content and the folder's name on
# device $1.
save_tide_note() {
  echo "save_note_document {\"input\":{${1:+\"note_uuid\":\"$1\",}\"title\":\"Tide table\",\"content\":\"<div>$2</div>\",\"note_type\":\"note_v2_rich_blocks\",\"replace_blocks\":true,\"blocks\":[]}}"
}
rename_folder() { echo "rename_book_folder {\"folderUuid\":\"$folder\",\"name\":\"$1\"}"; }
note_text() { sql "$1" "SELECT content FROM notes WHERE uuid = '$note'"; }
folder_name() { sql "$1" "SELECT name FROM book_folders WHERE uuid = '$folder'"; }
# libfaketime (Debian's libfaketime), which skews a device's clock.
FAKETIME_LIB="$(ls /usr/lib/*/faketime/libfaketime.so.1 2>/dev/null | head -n 1)"
export FAKETIME_LIB
SYNC_TEST_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$SYNC_TEST_DIR/../wait_until.sh"
export SYNC_TEST_SECRETS
SYNC_TEST_SECRETS="$(cd "$(dirname "${BASH_SOURCE[0]}")/../secrets" && pwd)"
for name in A B C; do
  mkdir -p "$WORK/$name"
  python3 -c 'import uuid; print(uuid.uuid4().hex)' >"$WORK/$name/machine-id"
done

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}
# Up to a minute: on a busy machine a server's start takes seconds.
wait_port() {
  for _ in $(seq 600); do
    (echo >"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.1
  done
  fail "server on port $1 did not start"
}
# Starts lighttpd, rclone or Apache's httpd on a free port, or on port $2 (a
# restart).
start_server() {
  local kind="$1" dir="$WORK/server-$1" port="${2:-}"
  [[ -n "$port" ]] || port="$(free_port)"
  mkdir -p "$dir/root" "$dir/uploads"
  if [[ "$kind" == lighttpd ]]; then
    printf 'reader:bq-secret\n' >"$dir/users"
    cat >"$dir/lighttpd.conf" <<CONF
server.document-root = "$dir/root"
server.bind = "127.0.0.1"
server.port = $port
server.upload-dirs = ("$dir/uploads")
server.errorlog = "$dir/error.log"
server.modules = ("mod_webdav", "mod_auth", "mod_authn_file", "mod_accesslog")
mimetype.assign = ("" => "application/octet-stream")
webdav.activate = "enable"
webdav.is-readonly = "disable"
auth.backend = "plain"
auth.backend.plain.userfile = "$dir/users"
auth.require = ("" => ("method" => "basic", "realm" => "bq", "require" => "valid-user"))
accesslog.filename = "$dir/access.log"
CONF
    lighttpd -D -f "$dir/lighttpd.conf" &
  elif [[ "$kind" == apache ]]; then
    # httpd does not serve as root: its folders go to "nobody".
    mkdir -p "$dir/run"
    printf 'reader:{SHA}%s\n' "$(printf bq-secret | openssl dgst -sha1 -binary | base64)" >"$dir/users"
    chown nobody:nogroup "$dir/root" "$dir/run"
    # The folders above, up to the temporary folder, let it through.
    local up="$dir" temp="${TMPDIR:-/tmp}"
    while [[ "$up" == "$temp"/* || "$up" == "$temp" ]]; do
      chmod o+x "$up"
      [[ "$up" == "$temp" ]] && break
      up="$(dirname "$up")"
    done
    {
      echo "ServerRoot \"$dir\""
      echo "ServerName 127.0.0.1"
      echo "Listen 127.0.0.1:$port"
      echo "PidFile \"$dir/run/httpd.pid\""
      echo "DefaultRuntimeDir \"$dir/run\""
      echo "ErrorLog \"$dir/error.log\""
      echo "CustomLog \"$dir/access.log\" common"
      echo "LogFormat \"%h %u %t \\\"%r\\\" %>s %b\" common"
      echo "DAVLockDB \"$dir/run/davlock\""
      echo "User nobody"
      echo "Group nogroup"
      for module in mpm_event authn_core authn_file authz_core authz_user auth_basic dav dav_fs; do
        echo "LoadModule ${module}_module /usr/lib/apache2/modules/mod_$module.so"
      done
      echo "DocumentRoot \"$dir/root\""
      echo "<Directory \"$dir/root\">"
      echo "  Dav On"
      echo "  AuthType Basic"
      echo "  AuthName bq"
      echo "  AuthUserFile \"$dir/users\""
      echo "  Require valid-user"
      echo "</Directory>"
    } >"$dir/httpd.conf"
    apache2 -f "$dir/httpd.conf" -DFOREGROUND &
  else
    rclone serve webdav --config /dev/null --addr "127.0.0.1:$port" --user reader \
      --pass bq-secret "$dir/root" >"$dir/rclone.log" 2>&1 &
  fi
  server_pid=$!
  wait_port "$port"
  server_port="$port"
  server_url="http://127.0.0.1:$port"
}
stop_server() {
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  server_pid=""
}

# The two commands of a manual run, and a manual intent that also asks for
# a scan of the library's changes.
intent_manual='record_cloud_sync_intent {"input":{"reason":"manual"}}'
intent_scan='record_cloud_sync_intent {"input":{"reason":"manual","requires_scan":true}}'
run_due='run_due_cloud_sync_core {"input":{}}'
# One manual run of device $1: the replies of its intent and of the run.
manual_run() { device "$1" "$intent_manual" "$run_due"; }
# Saves the WebDAV connection to the server started last on each device
# named.
connect_webdav() {
  local name out
  for name in "$@"; do
    out="$(device "$name" "save_webdav_connection {\"input\":{\"server_url\":\"$server_url\",\"username\":\"reader\",\"password\":\"bq-secret\"}}")"
    [[ "$(reply_value "$out" 0 'r.get("configured")')" == True ]] || fail "$name connect: $out"
  done
}
# An EPUB at $1 titled $2, of a chapter with $3 lines of text, made by
# pandoc.
make_text_epub() {
  local markdown="${1%.epub}.md" i
  {
    echo "# $2"
    echo
    for i in $(seq "$3"); do echo "Line $i of $2."; done
  } >"$markdown"
  pandoc "$markdown" --metadata title="$2" -o "$1"
}
# Makes a text EPUB titled $2 of $3 lines and imports it on device $1;
# prints the book's uuid there, and fails when the import made none.
import_text_book() {
  local file="$WORK/books-src/${2// /-}.epub" book
  mkdir -p "$WORK/books-src"
  make_text_epub "$file" "$2" "$3"
  BQ_WAIT=1 device "$1" "import_and_process_books {\"filePaths\":[\"$file\"]}" >/dev/null
  book="$(sql "$1" "SELECT uuid FROM books WHERE title = '$2'")"
  # Called as $(...): the failure goes to stderr, and the caller stops.
  [[ -n "$book" ]] || { echo "FAIL: $1 did not import $2" >&2 && exit 1; }
  echo "$book"
}
# Makes an EPUB titled $2 with pandoc of the Markdown on standard input and
# imports it on device $1; prints the book's uuid there, and fails when the
# import made none.
import_markdown_book() {
  local file="$WORK/books-src/${2// /-}" book
  mkdir -p "$WORK/books-src"
  cat >"$file.md"
  pandoc "$file.md" --metadata title="$2" -o "$file.epub"
  BQ_WAIT=1 device "$1" "import_and_process_books {\"filePaths\":[\"$file.epub\"]}" >/dev/null
  book="$(sql "$1" "SELECT uuid FROM books WHERE title = '$2'")"
  # Called as $(...): the failure goes to stderr, and the caller stops.
  [[ -n "$book" ]] || { echo "FAIL: $1 did not import $2" >&2 && exit 1; }
  echo "$book"
}

# The value of a Python expression over `r` (the reply, parsed) for the
# reply on line $2 of $1.
reply_value() {
  python3 -c 'import json,sys; r=json.loads(sys.argv[1].splitlines()[int(sys.argv[2])]); print(eval(sys.argv[3]))' \
    "$1" "$2" "$3"
}
sql() {
  sqlite3 "$WORK/$1/data/data.db" "$2"
}
run_until_idle() {
  # Each run pushes and pulls a bounded amount; a few runs settle everything.
  local name="$1" out
  for _ in 1 2 3; do
    out="$(device "$name" 'record_cloud_sync_intent {"input":{"reason":"manual"}}' \
      'run_due_cloud_sync_core {"input":{}}')"
    echo "$name run: $(reply_value "$out" 1 'r.get("completion") if isinstance(r, dict) else r')"
  done
}
# An import asks for a scan of the book files a few seconds on: waits until
# the scan of device $1 is due, so that its next run takes the books along.
wait_for_import_scan() {
  local scan_at
  scan_at="$(sql "$1" "SELECT coalesce(max(earliest_at), 0) FROM cloud_sync_intents WHERE status = 'pending' AND requires_scan = 1")"
  while (($(date +%s) <= scan_at)); do sleep 1; done
}
# A manual run of device $1 (its clock $2 seconds off, with DEVICE_FAKETIME
# set to the same) until one is "completed"; prints that reply. A run held
# back until a retry time (a change of its own still gathering) runs again
# once the device's clock has passed that time; fails after five.
run_until_completed() {
  local name="$1" offset="${2:-0}" out retry_at
  for _ in 1 2 3 4 5; do
    out="$(device "$name" "$intent_manual" "$run_due")"
    if [[ "$(reply_value "$out" 1 'r.get("completion") if isinstance(r, dict) else r')" == completed ]]; then
      printf '%s\n' "$out" | sed -n 2p
      return 0
    fi
    retry_at="$(reply_value "$out" 1 'r.get("next_retry_at") or "" if isinstance(r, dict) else ""')"
    [[ -n "$retry_at" ]] || break
    while (($(date +%s) + offset <= retry_at)); do sleep 0.2; done
  done
  fail "$name's run: $(reply_value "$out" 1 'r')"
}

# Manual runs of device $1 until the shell test $2 holds, each after the
# retry time the one before named (by the device's clock, $4 seconds off as
# with run_until_completed); fails after eight runs, naming what $3 says.
run_until() {
  local name="$1" ready="$2" what="$3" offset="${4:-0}" out="" retry_at=""
  for _ in 1 2 3 4 5 6 7 8; do
    eval "$ready" && return 0
    while [[ -n "$retry_at" ]] && (($(date +%s) + offset <= retry_at)); do sleep 0.2; done
    out="$(device "$name" "$intent_manual" "$run_due")"
    retry_at="$(reply_value "$out" 1 'r.get("next_retry_at") or "" if isinstance(r, dict) else ""')" ||
      fail "$what: $name's run gave no reply: $out"
  done
  eval "$ready" || fail "$what: $name never got there; last run: $out"
}
# What device $1 still holds back once its runs completed: a change not
# sent, a book not sent or not yet downloaded, a cover not sent or not
# applied, work still asked for (beside the housekeeping kept due).
waiting() {
  sql "$1" "SELECT 'queued ' || entity_uuid FROM cloud_sync_queue WHERE status != 'done'
    UNION ALL SELECT 'book file ' || book_uuid FROM cloud_book_files WHERE status != 'uploaded'
      AND book_uuid IN (SELECT uuid FROM books)
    UNION ALL SELECT 'download ' || book_uuid FROM cloud_book_buffer WHERE status != 'done'
    UNION ALL SELECT 'cover unsent ' || book_uuid FROM cloud_book_cover_receipts WHERE pending = 1
      AND book_uuid IN (SELECT uuid FROM books)
    UNION ALL SELECT 'cover unapplied ' || book_uuid FROM book_cover_selections
      WHERE local_applied = 0"
}
# Runs the scheduler starts on device $1, none asked for by the user (each
# session staying until its background work is idle), each once its work
# is due: the retry time the run before named, else the earliest intent it
# left pending. Ends when one completes with no error shown and nothing
# waits; fails after $3 runs (8 by default), or when work waits with no
# run due to take it, naming $2.
scheduled_until_settled() {
  local name="$1" what="$2" most="${3:-8}" out="" due="" runs=0
  while ((runs++ < most)); do
    while [[ -n "$due" ]] && (($(date +%s) <= due)); do sleep 0.2; done
    out="$(BQ_WAIT=1 device "$name" "$run_due")"
    if [[ "$(reply_value "$out" 0 '(r["completion"], r["user_error_code"])')" == "('completed', None)" &&
          -z "$(waiting "$name")" ]]; then
      return 0
    fi
    due="$(reply_value "$out" 0 'r.get("next_retry_at") or ""')"
    [[ -n "$due" ]] ||
      due="$(sql "$name" "SELECT min(earliest_at) FROM cloud_sync_intents WHERE status = 'pending'")"
    [[ -n "$due" ]] ||
      fail "$what: $name's work waits with no run due to take it: $out; $(waiting "$name")"
  done
  fail "$what: $name's scheduled runs never settled: $out; $(waiting "$name" | head -n 5)"
}
# The next run the scheduler starts on device $1: once the earliest intent
# it has pending is due.
next_scheduled_run() {
  local due
  due="$(sql "$1" "SELECT min(earliest_at) FROM cloud_sync_intents WHERE status = 'pending'")"
  while [[ -n "$due" ]] && (($(date +%s) < due)); do sleep 0.2; done
  BQ_WAIT=1 device "$1" "$run_due" >/dev/null
}
# A run of device $1 (its clock $3 seconds off) completes with no error
# shown and nothing left waiting; fails naming what $2 says.
expect_settled() {
  local name="$1" what="$2" out left
  out="$(run_until_completed "$name" "${3:-0}")" || fail "$what: $out"
  [[ "$(reply_value "$out" 0 'r["user_error_code"]')" == None ]] ||
    fail "$what: $name's run still shows an error: $out"
  left="$(waiting "$name")"
  [[ -z "$left" ]] || fail "$what: $name still holds back: $left"
}

# What the account and device $1 hold that a run that sends nothing leaves
# as it is: the files on the server, the device's republication requests
# and its upload queue.
sent_trace() {
  echo "server: $(find "$WORK/server-lighttpd/root" -type f | sort | sha256sum | cut -c1-16)" \
    "$(find "$WORK/server-lighttpd/root" -type f | wc -l) files"
  echo "republish: $(sql "$1" "SELECT count(*) FROM cloud_sync_intents WHERE reason = 'remote_republish'")"
  echo "queue: $(sql "$1" "SELECT count(*) || ' ' || coalesce(max(updated_at), 0) FROM cloud_sync_queue")"
}
# After device A changed things with its clock $1 seconds off: A's run
# settles, B's runs come to show the state $2 and settle, and A's runs come
# to show it too; then, settled, three more rounds of runs on either send
# nothing, ask for nothing to be sent again and leave nothing waiting, and
# both still show $2. The test defines `shows NAME STATE` and
# `shown_state NAME`.
expect_kept_and_settled() {
  local offset="$1" state="$2" trace_a trace_b round name
  unset DEVICE_FAKETIME
  DEVICE_FAKETIME="$offset" expect_settled A "clock set back" "$offset"
  run_until B "shows B '$state'" "clock set back"
  expect_settled B "clock set back"
  DEVICE_FAKETIME="$offset" run_until A "shows A '$state'" "clock set back, A" "$offset"
  echo "the changes made while A's clock is back stay: ok"
  DEVICE_FAKETIME="$offset" expect_settled A "settled" "$offset"
  expect_settled B "settled"
  trace_a="$(sent_trace A)"
  trace_b="$(sent_trace B)"
  for round in 1 2 3; do
    DEVICE_FAKETIME="$offset" expect_settled A "settled, round $round" "$offset"
    expect_settled B "settled, round $round"
    [[ "$(sent_trace A)" == "$trace_a" ]] ||
      fail "round $round: A sent again: $trace_a -> $(sent_trace A)"
    [[ "$(sent_trace B)" == "$trace_b" ]] ||
      fail "round $round: B sent again: $trace_b -> $(sent_trace B)"
  done
  for name in A B; do
    shows "$name" "$state" || fail "settled: $name shows $(shown_state "$name")"
  done
  echo "settled: ok"
}

# The test CA, a server certificate for 127.0.0.1, and the system bundle
# with the test CA added.
make_ca() {
  local dir="$WORK/ca" clock=()
  mkdir -p "$dir"
  # Dated an hour back where libfaketime is installed, so that a device
  # whose clock runs behind trusts them too.
  [[ ! -e "$FAKETIME_LIB" ]] || clock=(env LD_PRELOAD="$FAKETIME_LIB" FAKETIME=-3600)
  printf '%s\n' 'basicConstraints = critical, CA:FALSE' \
    'keyUsage = critical, digitalSignature, keyEncipherment' 'extendedKeyUsage = serverAuth' \
    'subjectAltName = IP:127.0.0.1, DNS:localhost' >"$dir/server.ext"
  "${clock[@]}" openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -keyout "$dir/ca.key" -out "$dir/ca.pem" -days 2 -subj "/CN=Brindle Quay test CA" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    2>/dev/null
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$dir/server.key" \
    -out "$dir/server.csr" -subj "/CN=localhost" 2>/dev/null
  "${clock[@]}" openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" \
    -CAcreateserial -out "$dir/server.pem" -days 2 -extfile "$dir/server.ext" 2>/dev/null
  cat /etc/ssl/certs/ca-certificates.crt "$dir/ca.pem" >"$dir/bundle.crt"
  export DEVICE_CA_BUNDLE="$dir/bundle.crt"
}

# The arguments of testing/sync/s3_server.mjs after its port, for a store
# in folder $1: the test CA's server certificate (make_ca), the bucket and
# the key pair that `save_s3` names.
s3_server_args() {
  echo --dir "$1/objects" --cert "$WORK/ca/server.pem" --key "$WORK/ca/server.key" \
    --bucket books --key-id BQTESTKEY --secret bq-test-secret
}
# The loopback S3 server (with NODE set by the sourcing script) on a free
# port, with an empty store in folder $1 and the arguments after it; sets
# server_pid, server_port and endpoint.
start_s3_server() {
  local dir="$1"
  shift
  rm -rf "$dir"
  mkdir -p "$dir"
  "$NODE" "$SYNC_TEST_DIR/s3_server.mjs" --port "$(free_port)" $(s3_server_args "$dir") "$@" \
    >"$dir/out" 2>"$dir/err" &
  server_pid=$!
  for _ in $(seq 600); do
    grep -q '^listening' "$dir/out" 2>/dev/null && break
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
  done
  server_port="$(awk '/^listening/{print $2}' "$dir/out")"
  [[ -n "$server_port" ]] || fail "the S3 server did not start: $(cat "$dir/err")"
  endpoint="https://127.0.0.1:$server_port"
}
# The save_s3_connection command line for an endpoint and a secret.
save_s3() {
  printf 'save_s3_connection {"input":{"config":{"endpoint":"%s","bucket":"books","region":"us-east-1","prefix":"library","path_style":true},"access_key_id":"BQTESTKEY","secret_access_key":"%s","session_token":null}}' \
    "$1" "$2"
}

# The fault proxy in front of the server ($1, else the one started last,
# with the fault server's options that follow): `proxy_url` forwards to it,
# and `proxy_rules` / `proxy_release` / `proxy_log` drive it.
start_proxy() {
  local upstream="${1:-$server_url}" scheme=http
  shift || true
  [[ " $* " != *" --tls-cert "* ]] || scheme=https
  "$FAULT_SERVER" --upstream "$upstream" "$@" >"$WORK/proxy.out" 2>"$WORK/proxy.err" &
  proxy_pid=$!
  # Until it listens or ends: on a busy machine its start takes seconds.
  for _ in $(seq 600); do
    grep -q '^listening' "$WORK/proxy.out" 2>/dev/null && break
    kill -0 "$proxy_pid" 2>/dev/null || break
    sleep 0.1
  done
  proxy_url="$scheme://127.0.0.1:$(awk '/^listening/{print $2}' "$WORK/proxy.out")"
  [[ "$proxy_url" != "$scheme://127.0.0.1:" ]] || fail "the fault proxy did not start: $(cat "$WORK/proxy.err")"
}
# Connects devices A and B to the server through the fault proxy, and lets
# each run until it is idle.
connect_through_proxy() {
  local connect out
  connect="save_webdav_connection {\"input\":{\"server_url\":\"$proxy_url\",\"username\":\"reader\",\"password\":\"bq-secret\"}}"
  for name in A B; do
    out="$(device "$name" "$connect")"
    [[ "$(reply_value "$out" 0 'r.get("configured")')" == True ]] || fail "$name connect: $out"
  done
  run_until_idle A
  run_until_idle B
}
stop_proxy() {
  kill "$proxy_pid" 2>/dev/null || true
  wait "$proxy_pid" 2>/dev/null || true
  proxy_pid=""
}
proxy_rules() {
  curl -sf -X PUT --data-binary "$1" "$proxy_url/__control/rules" >/dev/null
}
proxy_release() {
  curl -sf -X POST "$proxy_url/__control/release" >/dev/null
}
proxy_log() {
  curl -sf "$proxy_url/__control/log"
}

# Whether the fault proxy holds a request.
held() {
  proxy_log | python3 -c 'import json,sys; print(any(e["held"] for e in json.load(sys.stdin)))'
}
# Kills device $1's run ($2 is its command) once `$3` (a shell test) holds,
# then lets the proxy go. The dead run's lease and the intents it claimed
# stay as they were: the next run of the same device finds the run's lock
# free and takes them over at once.
kill_when() {
  local name="$1" step="$2" ready="$3"
  BQ_WAIT=1 device "$name" "$intent_manual" "$step" >/dev/null &
  local runner=$! ok=""
  for _ in $(seq 600); do
    if eval "$ready"; then ok=1; break; fi
    sleep 0.05
  done
  [[ -n "$ok" ]] || fail "$name: the run never reached the point of the kill ($ready)"
  [[ -s "$WORK/$name/bq.pid" ]] || fail "$name: no run to kill"
  kill -9 "$(cat "$WORK/$name/bq.pid")"
  wait "$runner" || true
  rm -f "$WORK/$name/bq.pid"
  proxy_rules '[]'
  proxy_release
}
# The book on device $1 shows its cover, drawn there for a book without
# one of its own, and no redraw of it waits (after a session that waited
# for its background work).
expect_cover_drawn() {
  local name="$1" book="$2" what="$3" cover
  cover="$(sql "$name" "SELECT coalesce(cover_path, '') FROM books WHERE uuid = '$book'")"
  [[ -n "$cover" && -s "$WORK/$name/data/$cover" ]] || fail "$what: $name shows no cover ('$cover')"
  [[ "$(sql "$name" "SELECT count(*) FROM generated_cover_refreshes WHERE book_uuid = '$book'")" == 0 ]] ||
    fail "$what: a redraw of the cover still waits on $name"
}
# A run ends with a sentence for people: a class the interface knows and
# an English sentence that ends as one, with no identifier in it.
expect_sentence() {
  local out="$1" line="$2" what="$3"
  [[ "$(reply_value "$out" "$line" 'bool(r["user_error_code"]) and bool(__import__("re").fullmatch(r"[A-Z][^_{}]*[.]", r["user_message_en"] or ""))')" == True ]] ||
    fail "$what: the run gives no sentence: $out"
}

# After device $1's run (reply $2) met a server that is gone: the run is
# held back as a transient failure with its intents pending until a retry
# time, and says so; then the server $3 comes back on its port and the next
# due run, with no new intent, finishes them.
expect_retry_then_finish() {
  local name="$1" out="$2" kind="$3" retry_at
  [[ "$(reply_value "$out" 0 'r["completion"], r["deferred_reason"]')" == \
     "('deferred', 'transient_retry_pending')" ]] || fail "$name, server gone: $out"
  [[ "$(reply_value "$out" 0 'r["user_error_code"] in ("server_unreachable", "temporarily_unavailable") and bool(r["user_message_en"])')" == True ]] ||
    fail "$name, server gone, no reason given: $out"
  [[ "$(reply_value "$out" 0 'len(r["pending_intent_ids"]) > 0 and r["next_retry_at"] is not None')" == True ]] ||
    fail "$name, server gone, intents: $out"
  retry_at="$(reply_value "$out" 0 'r["next_retry_at"]')"
  # The intents the run claimed wait for the retry time.
  [[ "$(sql "$name" "SELECT count(*) FROM cloud_sync_intents WHERE status = 'pending' AND json_extract(evidence_json, '\$.retry_status') = 'retry_pending' AND earliest_at >= $retry_at")" != 0 ]] ||
    fail "$name: no intent waits for the retry time $retry_at"
  [[ "$(sql "$name" "SELECT count(*) FROM cloud_sync_intents WHERE status = 'running' OR (json_extract(evidence_json, '\$.retry_status') IS NOT NULL AND earliest_at < $retry_at)")" == 0 ]] ||
    fail "$name: an intent of the run is due before the retry time $retry_at"
  # A run while the provider is blocked asks nothing and keeps the retry
  # time where it was.
  out="$(device "$name" 'run_due_cloud_sync_core {"input":{}}')"
  [[ "$(reply_value "$out" 0 'r["completion"], r["next_retry_at"]')" == "('deferred', $retry_at)" ]] ||
    fail "$name, a run while blocked moved the retry time: $out"
  start_server "$kind" "$server_port"
  while (($(date +%s) <= retry_at)); do sleep 1; done
  out="$(device "$name" 'run_due_cloud_sync_core {"input":{}}')"
  [[ "$(reply_value "$out" 0 'r["completion"]')" == completed ]] || fail "$name, server back: $out"
  [[ "$(sql "$name" "SELECT count(*) FROM cloud_sync_intents WHERE status = 'running' OR (status = 'pending' AND json_extract(evidence_json, '\$.retry_status') IS NOT NULL)")" == 0 ]] ||
    fail "$name, server back: the held-back intents are left"
}
