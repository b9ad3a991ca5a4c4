#!/usr/bin/env bash
# The loopback S3 server keeps an object whole as S3 does: an upload cut
# short leaves the object as the last upload that ended left it, and of two
# uploads of one key at once the object is one of them, whole. (s3rver alone
# writes a body into the object's file as it arrives, so a device killed
# while it uploaded its head left a torn head on the server.)
#   s3_server_uploads_test.sh NODE
set -euo pipefail
NODE="$1"
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
command -v curl >/dev/null || { echo "skipped: needs curl"; exit 77; }
D="$(mktemp -d)"
server=""
trap '[[ -n "$server" ]] && kill "$server" 2>/dev/null; wait 2>/dev/null; rm -rf "$D"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$D/key.pem" \
  -out "$D/cert.pem" -days 1 -subj "/CN=127.0.0.1" -addext "subjectAltName=IP:127.0.0.1" 2>/dev/null
port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
"$NODE" "$HERE/s3_server.mjs" --port "$port" --dir "$D/objects" --cert "$D/cert.pem" \
  --key "$D/key.pem" --bucket books --key-id BQTESTKEY --secret bq-test-secret >"$D/server.log" 2>&1 &
server=$!
for _ in $(seq 100); do grep -q '^listening' "$D/server.log" && break; sleep 0.1; done
grep -q '^listening' "$D/server.log" || fail "the server did not start: $(cat "$D/server.log")"

url="https://127.0.0.1:$port/books/heads/one.json"
s3=(curl -sk --aws-sigv4 "aws:amz:us-east-1:s3" --user BQTESTKEY:bq-test-secret
  -H "x-amz-content-sha256: UNSIGNED-PAYLOAD")
head -c 1000000 /dev/urandom >"$D/first"
head -c 3000000 /dev/urandom >"$D/second"
[[ "$("${s3[@]}" -X PUT --data-binary @"$D/first" "$url" -o /dev/null -w '%{http_code}')" == 200 ]] ||
  fail "the first upload was refused"
# The bytes of the key's upload that the server holds so far, wherever it
# writes them.
received() {
  local most
  most="$(find "$D/objects" -name 'one.json*' -newer "$D/first" -type f -printf '%s\n' | sort -n | tail -1)"
  echo "${most:-0}"
}
touch "$D/first"

# A second upload killed half-way: the object is still the first, whole.
"${s3[@]}" -X PUT --limit-rate 500k --data-binary @"$D/second" "$url" -o /dev/null &
cut=$!
for _ in $(seq 200); do (($(received) >= 1000000)) && break; sleep 0.05; done
kill -9 "$cut" 2>/dev/null || true
wait "$cut" 2>/dev/null || true
# The server has seen the connection go once the object answers again.
"${s3[@]}" "$url" -o "$D/got" -w '%{http_code}' >"$D/status"
[[ "$(cat "$D/status")" == 200 ]] || fail "the object does not answer after a cut upload"
cmp -s "$D/got" "$D/first" ||
  fail "an upload cut short left a torn object ($(stat -c %s "$D/got") bytes, not the first's 1000000)"

# Two uploads of the key at once: the object is one of them, whole.
"${s3[@]}" -X PUT --limit-rate 4M --data-binary @"$D/second" "$url" -o /dev/null &
slow=$!
"${s3[@]}" -X PUT --data-binary @"$D/first" "$url" -o /dev/null
wait "$slow"
"${s3[@]}" "$url" -o "$D/got" >/dev/null
cmp -s "$D/got" "$D/first" || cmp -s "$D/got" "$D/second" ||
  fail "two uploads at once left a torn object ($(stat -c %s "$D/got") bytes)"
# No file of an upload is left behind.
[[ -z "$(find "$D/objects" -name '*.upload')" ]] || fail "an upload's file is left: $(find "$D/objects" -name '*.upload')"
echo PASS
