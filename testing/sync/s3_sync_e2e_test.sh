#!/usr/bin/env bash
# Two devices synchronised through the loopback S3 server over TLS, behind
# the signature and conditional-write middleware, then plain, then as
# s3rver ships (its own listings, which name a folder only when an object
# lies directly in it), driven
# with bq-invoke. Each device runs as in the WebDAV test (own mount
# namespace, machine id, session bus and keyring) with a CA bundle that
# holds the test CA bound over the system bundle, so the program trusts the
# server the way it trusts any other. Needs root for the mount namespace;
# skipped (77) otherwise.
#   s3_sync_e2e_test.sh BQ_INVOKE NODE
set -euo pipefail
BQ="$1"
NODE="$2"
if [[ "$(id -u)" != 0 ]] || ! command -v unshare >/dev/null; then
  echo "skipped: needs root and unshare"
  exit 77
fi
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$HERE/sync_devices.sh"

# The test CA, a server certificate for 127.0.0.1, and the system bundle
# with the test CA added.
make_ca() {
  local dir="$WORK/ca"
  mkdir -p "$dir"
  printf '%s\n' 'basicConstraints = critical, CA:FALSE' \
    'keyUsage = critical, digitalSignature, keyEncipherment' 'extendedKeyUsage = serverAuth' \
    'subjectAltName = IP:127.0.0.1, DNS:localhost' >"$dir/server.ext"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -keyout "$dir/ca.key" -out "$dir/ca.pem" -days 2 -subj "/CN=Brindle Quay test CA" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    2>/dev/null
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$dir/server.key" \
    -out "$dir/server.csr" -subj "/CN=localhost" 2>/dev/null
  openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" \
    -CAcreateserial -out "$dir/server.pem" -days 2 -extfile "$dir/server.ext" 2>/dev/null
  cat /etc/ssl/certs/ca-certificates.crt "$dir/ca.pem" >"$dir/bundle.crt"
  export DEVICE_CA_BUNDLE="$dir/bundle.crt"
}

# s3rver on a free port with an empty store; "plain" leaves out the
# middleware, "as-shipped" our listing order as well.
start_s3() {
  local mode="$1" dir="$WORK/s3-$1" extra=()
  rm -rf "$dir"
  mkdir -p "$dir"
  [[ "$mode" == plain ]] && extra=(--plain)
  [[ "$mode" == as-shipped ]] && extra=(--as-shipped)
  "$NODE" "$HERE/s3_server.mjs" --port "$(free_port)" --dir "$dir/objects" \
    --cert "$WORK/ca/server.pem" --key "$WORK/ca/server.key" --bucket books \
    --key-id BQTESTKEY --secret bq-test-secret "${extra[@]}" >"$dir/out" 2>"$dir/err" &
  server_pid=$!
  for _ in $(seq 100); do
    grep -q '^listening' "$dir/out" 2>/dev/null && break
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

scenario() {
  local mode="$1" out note
  rm -rf "$WORK"/[ABC]/data "$WORK"/[ABC]/home
  start_s3 "$mode"
  for name in A B; do
    out="$(device "$name" "$(save_s3 "$endpoint/" bq-test-secret)" 'get_cloud_sync_provider_preset null')"
    [[ "$(reply_value "$out" 0 'r.get("configured"), r["config"]["endpoint"]')" == \
       "(True, '$endpoint')" ]] || fail "$mode $name connect: $out"
    [[ "$(reply_value "$out" 1 'r')" == s3 ]] || fail "$mode $name preset: $out"
    [[ "$out" != *bq-test-secret* && "$out" != *BQTESTKEY* ]] || fail "$mode: keys in a reply: $out"
  done

  out="$(device A \
    'save_note_document {"input":{"title":"From A","content":"<div>written on A over S3</div>","note_type":"note_v2_rich_blocks","replace_blocks":true,"blocks":[]}}')"
  note="$(reply_value "$out" 0 'r["note"]["uuid"]')"
  run_until_idle A
  run_until_idle B
  [[ "$(sql B "SELECT count(*) FROM notes WHERE uuid = '$note' AND deleted_at IS NULL")" == 1 ]] ||
    fail "$mode: A's note did not reach B"
  [[ "$(sql B "SELECT content FROM notes WHERE uuid = '$note'")" == *"written on A over S3"* ]] ||
    fail "$mode: B holds another text"

  # Refused saves keep the stored connection: a plain http endpoint, and
  # (where signatures are checked) a wrong secret.
  out="$(device A "$(save_s3 "http://127.0.0.1:$server_port" bq-test-secret)")"
  [[ "$(reply_value "$out" 0 'r')" == "S3 endpoint must use HTTPS" ]] || fail "$mode http: $out"
  if [[ "$mode" == middleware ]]; then
    out="$(device A "$(save_s3 "$endpoint" wrong-secret)")"
    [[ "$(reply_value "$out" 0 'r')" == *SignatureDoesNotMatch* ]] || fail "wrong secret: $out"
  fi
  # The stored secret still works: a second note reaches B.
  out="$(device A \
    'save_note_document {"input":{"title":"Again","content":"<div>after the refusals</div>","note_type":"note_v2_rich_blocks","replace_blocks":true,"blocks":[]}}' \
    'get_s3_connection_status null')"
  [[ "$(reply_value "$out" 1 'r["configured"], r["config"]["endpoint"]')" == "(True, '$endpoint')" ]] ||
    fail "$mode: status after the refusals: $out"
  note="$(reply_value "$out" 0 'r["note"]["uuid"]')"
  run_until_idle A
  run_until_idle B
  [[ "$(sql B "SELECT count(*) FROM notes WHERE uuid = '$note'")" == 1 ]] ||
    fail "$mode: the note saved after the refusals did not reach B"

  # Disconnecting ends the selection only where S3 is selected: B switches
  # to WebDAV first and keeps it.
  out="$(device B 'set_cloud_sync_provider_preset {"presetId":"webdav","accountId":"https://dav.example.org|ann"}' \
    'disconnect_s3 null' 'get_cloud_sync_provider_preset null' 'get_s3_connection_status null')"
  [[ "$(reply_value "$out" 1 'r'), $(reply_value "$out" 2 'r'), $(reply_value "$out" 3 'r["configured"]')" == \
     "None, webdav, False" ]] || fail "$mode: disconnect with WebDAV selected: $out"
  out="$(device A 'disconnect_s3 null' 'get_cloud_sync_provider_preset null' \
    'get_s3_connection_status null')"
  [[ "$(reply_value "$out" 0 'r'), $(reply_value "$out" 1 'r'), $(reply_value "$out" 2 'r["configured"]')" == \
     "None, None, False" ]] || fail "$mode: disconnect with S3 selected: $out"
  [[ "$(sql A "SELECT value FROM settings WHERE key = 'cloud.sync.enabled'")" == 0 ]] ||
    fail "$mode: sync still on after the disconnect"
  # The keys live in the keyring alone: no log and no file of the data
  # directories holds them.
  for name in A B; do
    ! grep -rqa -e bq-test-secret -e wrong-secret "$WORK/$name/data" "$WORK/$name/invoke.log" ||
      fail "$mode: a secret left the keyring on $name"
  done
  stop_server
  echo "$mode: ok"
}

make_ca
scenario middleware
scenario plain
scenario as-shipped
echo PASS
