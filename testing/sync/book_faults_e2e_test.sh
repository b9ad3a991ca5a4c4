#!/usr/bin/env bash
# Book files between two devices when transfers go wrong, through the fault
# proxy in front of lighttpd. A run killed (kill -9) during a 100 MB upload
# on A, during B's download, right after it and during B's restore: the
# next run, started at once, finishes it, with one book row per book, no
# staged file left in cloud-cache, A's digest on B and the cover B draws
# for the book shown. A download cut
# short: nothing is installed and a later run restores the book. A
# download that stops half-way is abandoned after 30 s of silence, the run
# says why and the book comes with a retry soon after; a stalled upload and
# stalled reads say so too, and a Sync now right after a stall runs at
# once. Storage full (507): the user is told, the account is not held back
# for it, and the book stays queued and is sent again by the next run. A
# server that refuses the password, answers a web page or is gone, and one
# with a self-signed certificate: every run says what happened.
# Needs root for the mount namespace; skipped (77) otherwise.
#   book_faults_e2e_test.sh BQ_INVOKE FAULT_SERVER [PDFIUM_LIBRARY]
set -euo pipefail
BQ="$1"
FAULT_SERVER="$2"
export BQ_PDFIUM="${3:-}"
source "$(dirname "${BASH_SOURCE[0]}")/sync_devices.sh"

digest_of() { sha256sum "$1" | cut -d' ' -f1; }
stored_file() { echo "$WORK/$1/data/$(sql "$1" "SELECT path FROM books WHERE uuid = '$2'")"; }
partial_files() { find "$WORK/$1/data/cloud-cache" -name '*.partial' 2>/dev/null || true; }

# An EPUB of $2 MB: one chapter and a stored resource of random bytes, so
# that neither compression nor the library shrinks the transfer.
make_epub() {
  python3 - "$1" "$2" "$3" <<'PY'
import os, sys, zipfile
path, megabytes, title = sys.argv[1], int(sys.argv[2]), sys.argv[3]
with zipfile.ZipFile(path, "w") as z:
    z.writestr(zipfile.ZipInfo("mimetype"), "application/epub+zip")
    z.writestr("META-INF/container.xml", '<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles><rootfile full-path="content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>')
    z.writestr("content.opf", f'<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="id"><metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:identifier id="id">{title}</dc:identifier><dc:title>{title}</dc:title><dc:language>en</dc:language></metadata><manifest><item id="c1" href="c1.xhtml" media-type="application/xhtml+xml"/><item id="blob" href="blob.bin" media-type="application/octet-stream"/></manifest><spine><itemref idref="c1"/></spine></package>')
    z.writestr("c1.xhtml", f'<?xml version="1.0"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>{title}</title></head><body><h1>{title}</h1><p>A large book for the transfer faults.</p></body></html>')
    info = zipfile.ZipInfo("blob.bin")
    info.compress_type = zipfile.ZIP_STORED
    with z.open(info, "w", force_zip64=True) as out:
        for _ in range(megabytes):
            out.write(os.urandom(1 << 20))
PY
}
import_on_a() {
  BQ_WAIT=1 device A "import_and_process_books {\"filePaths\":[\"$1\"]}" >/dev/null
  sql A "SELECT uuid FROM books WHERE title = '$2'"
}
# Waits until the scan that A's import asked for is due, so that the next
# run takes the book along.
wait_for_scan() {
  local at
  at="$(sql "$1" "SELECT coalesce(max(earliest_at), 0) FROM cloud_sync_intents WHERE status = 'pending' AND requires_scan = 1")"
  while (($(date +%s) <= at)); do sleep 1; done
}
# A book of $2 MB titled $3 that A imports and uploads; prints its uuid.
uploaded_on_a() {
  make_epub "$WORK/$1.epub" "$2" "$3"
  local book
  book="$(import_on_a "$WORK/$1.epub" "$3")"
  wait_for_scan A
  device A "$intent_manual" "$run_due" >/dev/null
  [[ "$(sql A "SELECT status FROM cloud_book_files WHERE book_uuid = '$book'")" == uploaded ]] ||
    fail "A did not upload $3"
  echo "$book"
}
# Kills device $1's run ($2 is its command) the moment book $3's buffer
# task reads status $4. The import of a downloaded book can pass in less
# time than a poll of kill_when takes under load, so one process watches
# the database every few milliseconds and kills the run itself.
kill_at_status() {
  local name="$1" step="$2" book="$3" status="$4"
  BQ_WAIT=1 device "$name" "$intent_manual" "$step" >/dev/null &
  local runner=$!
  python3 - "$WORK/$name/data/data.db" "$WORK/$name/bq.pid" "$book" "$status" <<'PY' ||
import os, signal, sqlite3, sys, time
db, pid_file, book, status = sys.argv[1:]
deadline = time.monotonic() + 60
connection = None
while time.monotonic() < deadline:
    try:
        connection = connection or sqlite3.connect(f"file:{db}?mode=ro", uri=True, timeout=0.05)
        row = connection.execute(
            "SELECT status FROM cloud_book_buffer WHERE book_uuid = ?", (book,)).fetchone()
    except sqlite3.Error:
        connection, row = None, None
    if row and row[0] == status:
        try:
            os.kill(int(open(pid_file).read().strip()), signal.SIGKILL)
            sys.exit(0)
        except (OSError, ValueError):
            sys.exit(2)
    time.sleep(0.002)
sys.exit(1)
PY
    fail "$name: the run was not killed while the book was $status"
  wait "$runner" || true
  rm -f "$WORK/$name/bq.pid"
}
# After the run that follows a kill: book $2 is on device $1 once, with A's
# digest, and no staged file is left.
expect_restored_once() {
  local name="$1" book="$2" what="$3"
  [[ "$(sql "$name" "SELECT count(*) FROM books WHERE uuid = '$book'")" == 1 ]] ||
    fail "$what: the book is not on $name once: $(sql "$name" "SELECT status, last_error FROM cloud_book_buffer WHERE book_uuid = '$book'")"
  [[ "$(sql "$name" "SELECT count(*) FROM cloud_book_files WHERE book_uuid = '$book'")" == 1 ]] ||
    fail "$what: $name has not one file row for the book"
  [[ "$(digest_of "$(stored_file "$name" "$book")")" == "$(digest_of "$(stored_file A "$book")")" ]] ||
    fail "$what: $name's file differs from A's"
  [[ -z "$(partial_files "$name")" ]] || fail "$what: staged files are left: $(partial_files "$name")"
}

start_server lighttpd
start_proxy
connect_through_proxy
objects="$WORK/server-lighttpd/root/Brindlequay/v3/objects/books"

# kill -9 while A's 100 MB upload is on its way: the server holds it.
make_epub "$WORK/big.epub" 100 "Big Harbour"
big="$(import_on_a "$WORK/big.epub" "Big Harbour")"
[[ -n "$big" ]] || fail "A did not import the 100 MB book"
wait_for_scan A
proxy_rules '[{"method":"PUT","path":"/v3/objects/books/","times":1,"hold":true}]'
kill_when A "$run_due" '[[ "$(held)" == True ]]'
[[ ! -f "$objects/$(digest_of "$(stored_file A "$big")")" ]] || fail "upload: the held upload landed"
[[ "$(sql A "SELECT count(*) FROM cloud_sync_run_leases")" == 1 ]] ||
  fail "upload: the killed run left no lease behind"
# The first run after the kill takes the dead run's lease over at once and
# sends the book: it neither joins the dead run nor waits for its claims.
out="$(device A "$intent_scan" "$run_due")"
[[ "$(reply_value "$out" 1 'r["completion"]')" == completed ]] ||
  fail "upload: the first run after the kill did not complete: $out"
[[ "$(sql A "SELECT group_concat(status) FROM cloud_book_files WHERE book_uuid = '$big'")" == uploaded ]] ||
  fail "upload: the next run did not finish the upload: $out"
[[ "$(digest_of "$objects/$(digest_of "$(stored_file A "$big")")")" == "$(digest_of "$(stored_file A "$big")")" ]] ||
  fail "upload: the stored object is not A's file"
echo "killed upload: ok"

# kill -9 while B downloads it: the server has answered, B has not heard.
proxy_rules '[{"method":"GET","path":"/v3/objects/books/","times":1,"hold_answer":true}]'
kill_when B "$run_due" '[[ "$(held)" == True ]]'
[[ "$(sql B "SELECT count(*) FROM books WHERE uuid = '$big'")" == 0 ]] || fail "download: installed before the kill"
# The task the dead run held is taken up by the next run at once, not ten
# minutes later.
BQ_WAIT=1 device B "$intent_manual" "$run_due" >/dev/null
expect_restored_once B "$big" "killed download"
expect_cover_drawn B "$big" "killed download"
echo "killed download: ok"

# kill -9 while B's import of the downloaded book runs.
second="$(uploaded_on_a second 100 "Second Harbour")"
kill_at_status B "$run_due" "$second" restoring
BQ_WAIT=1 device B "$intent_manual" "$run_due" >/dev/null
expect_restored_once B "$second" "killed restore"
expect_cover_drawn B "$second" "killed restore"
echo "killed restore: ok"

# kill -9 right after B's download completes: the file is staged under its
# ".partial" name and verified, the task reads 'ready', and the book has not
# been handed to the import yet. A trigger keeps the hand-over's next write
# busy, so that the kill lands exactly between the two.
ready_book="$(uploaded_on_a ready 2 "Ready Harbour")"
sql B "CREATE TRIGGER hold_hand_over BEFORE UPDATE OF status ON cloud_book_buffer
  WHEN NEW.status = 'restoring' BEGIN
  SELECT count(*) FROM sqlite_master a, sqlite_master b, sqlite_master c, sqlite_master d;
  END"
kill_at_status B "$run_due" "$ready_book" ready
sql B "DROP TRIGGER hold_hand_over"
[[ "$(sql B "SELECT count(*) FROM books WHERE uuid = '$ready_book'")" == 0 ]] ||
  fail "ready: installed before the kill"
[[ -n "$(partial_files B)" ]] || fail "ready: no staged file was left by the kill"
books_on_a="$(sql A "SELECT count(*) FROM books")"
echo "ready: books on A $books_on_a, on B $(sql B "SELECT count(*) FROM books") after the kill"
out="$(BQ_WAIT=1 device B "$intent_manual" "$run_due")"
echo "ready: next run: $(reply_value "$out" 1 'r["completion"]'), books on B $(sql B "SELECT count(*) FROM books")"
expect_restored_once B "$ready_book" "killed when ready"
expect_cover_drawn B "$ready_book" "killed when ready"
[[ "$(sql B "SELECT count(*) FROM books")" == "$books_on_a" ]] || fail "ready: B does not hold A's books"
[[ "$(reply_value "$out" 1 'r["completion"]')" == completed ]] || fail "ready: the next run: $out"
echo "killed when ready: ok"

# A download cut short: the digest does not match, nothing is installed,
# the run does not say it completed, and a later run restores the book.
third="$(uploaded_on_a third 2 "Third Harbour")"
results_before="$(sql B "SELECT coalesce(max(rowid), 0) FROM cloud_sync_run_results")"
proxy_rules '[{"method":"GET","path":"/v3/objects/books/","times":1,"action":"cut","upstream":true,"send_bytes":65536}]'
BQ_WAIT=1 device B "$intent_manual" "$run_due" >/dev/null
[[ "$(sql B "SELECT count(*) FROM books WHERE uuid = '$third'")" == 0 ]] || fail "cut download: the book was installed"
[[ "$(sql B "SELECT status FROM cloud_book_buffer WHERE book_uuid = '$third'")" == failed ]] ||
  fail "cut download: $(sql B "SELECT status, last_error FROM cloud_book_buffer WHERE book_uuid = '$third'")"
[[ -z "$(partial_files B)" ]] || fail "cut download: staged files are left: $(partial_files B)"
# No run that met the cut calls itself complete: a cut connection is a
# network failure, so the run waits to retry.
[[ "$(sql B "SELECT group_concat(json_extract(result_json, '\$.completion')) FROM cloud_sync_run_results WHERE rowid > $results_before")" == deferred* ]] ||
  fail "cut download: $(sql B "SELECT json_extract(result_json, '\$.completion'), json_extract(result_json, '\$.deferred_reason') FROM cloud_sync_run_results WHERE rowid > $results_before")"
[[ "$(sql B "SELECT count(*) FROM cloud_sync_run_results WHERE rowid > $results_before AND json_extract(result_json, '\$.completion') = 'completed'")" == 0 ]] ||
  fail "cut download: a run that met the cut said it completed"
proxy_rules '[]'
sql B "UPDATE cloud_book_buffer SET next_attempt_at = 0 WHERE book_uuid = '$third'"
# The cut connection was a network failure: the provider waits out its
# short back-off before the next run.
blocked="$(sql B "SELECT coalesce(max(blocked_until), 0) FROM cloud_sync_provider_runtime_state")"
while (($(date +%s) <= blocked)); do sleep 1; done
BQ_WAIT=1 device B "$intent_manual" "$run_due" >/dev/null
expect_restored_once B "$third" "cut download, retried"
echo "cut download: ok"


# A download that stops half-way (the head and 2 MB of 8, then silence)
# is abandoned once nothing has come for 30 s, not at the request's five
# minutes; the run says so and retries soon; the next run restores it.
fifth="$(uploaded_on_a fifth 8 "Fifth Harbour")"
proxy_rules '[{"method":"GET","path":"/v3/objects/books/","times":1,"action":"stall","upstream":true,"send_bytes":2000000}]'
started="$(date +%s)"
out="$(device B "$intent_manual" "$run_due")"
finished="$(date +%s)"
echo "stalled download: the run took $((finished - started)) s"
[[ "$(reply_value "$out" 1 'r["user_error_code"]')" == server_stalled ]] || fail "stalled download: $out"
expect_sentence "$out" 1 "stalled download"
[[ "$(reply_value "$out" 1 "r['next_retry_at'] is not None and r['next_retry_at'] <= $finished + 60")" == True ]] ||
  fail "stalled download: no retry soon: $out"
[[ "$(sql B "SELECT count(*) FROM books WHERE uuid = '$fifth'")" == 0 ]] || fail "stalled download: installed"
[[ -z "$(partial_files B)" ]] || fail "stalled download: staged files are left: $(partial_files B)"
proxy_rules '[]'
retry_at="$(reply_value "$out" 1 'r["next_retry_at"]')"
buffer_at="$(sql B "SELECT coalesce(max(next_attempt_at), 0) FROM cloud_book_buffer WHERE book_uuid = '$fifth'")"
while (($(date +%s) <= retry_at || $(date +%s) <= buffer_at)); do sleep 1; done
BQ_WAIT=1 device B "$intent_manual" "$run_due" >/dev/null
expect_restored_once B "$fifth" "stalled download, retried"
echo "stalled download: ok"

# A server that takes the connection and sends nothing for the documents
# the run reads first: one stall of 30 s ends the run's reads (not 30 s
# each), the run says why and is retried within seconds, and once the
# server answers again the next run completes.
# A's new book gives B a head and a transaction of A's to read.
sixth="$(uploaded_on_a sixth 1 "Sixth Harbour")"
sql B "DELETE FROM cloud_sync_provider_runtime_state"
curl -sf -X POST "$proxy_url/__control/reset" >/dev/null
proxy_rules '[{"method":"GET","path":"/v3/","action":"stall","stage":"head"}]'
started="$(date +%s)"
out="$(device B "$intent_manual" "$run_due")"
finished="$(date +%s)"
stalls="$(proxy_log | python3 -c 'import json,sys; print(sum(e["action"] == "stall" for e in json.load(sys.stdin)))')"
echo "stalled heads: the run took $((finished - started)) s, $stalls stalled requests"
[[ "$(reply_value "$out" 1 '(r["completion"], r["user_error_code"])')" == "('deferred', 'server_stalled')" ]] ||
  fail "stalled heads: $out"
expect_sentence "$out" 1 "stalled heads"
((finished - started < 55)) || fail "stalled heads: each stalled read waited out its own: $((finished - started)) s"
[[ "$stalls" == 1 ]] || fail "stalled heads: $stalls requests were left to stall"
[[ "$(reply_value "$out" 1 "r['next_retry_at'] is not None and r['next_retry_at'] <= $finished + 60")" == True ]] ||
  fail "stalled heads: no retry soon: $out"
# The run held back by the stall says so too.
out="$(device B "$run_due")"
[[ "$(reply_value "$out" 0 '(r["completion"], r["user_error_code"])')" == "('deferred', 'server_stalled')" ]] ||
  fail "stalled heads, the run held back: $out"
proxy_rules '[]'
# A Sync now is a run the user asks for: it runs at once, though the pause
# after the stall still holds back the runs the scheduler starts.
sql B "UPDATE cloud_sync_provider_runtime_state SET blocked_until = strftime('%s', 'now') + 600"
out="$(device B "$intent_manual" "$run_due")"
[[ "$(reply_value "$out" 1 'r["completion"]')" == completed ]] || fail "stalled heads, Sync now: $out"
expect_restored_once B "$sixth" "stalled heads, Sync now"
echo "stalled heads: ok"

# A stalled upload ends at 30 s too and names the stall; a Sync now right
# after it sends the book.
seventh_file="$WORK/seventh.epub"
make_epub "$seventh_file" 1 "Seventh Harbour"
seventh="$(import_on_a "$seventh_file" "Seventh Harbour")"
wait_for_scan A
proxy_rules '[{"method":"PUT","path":"/v3/objects/books/","times":1,"action":"stall","stage":"head"}]'
started="$(date +%s)"
out="$(device A "$intent_manual" "$run_due")"
echo "stalled upload: the run took $(($(date +%s) - started)) s: $(reply_value "$out" 1 '(r["completion"], r["user_error_code"])')"
[[ "$(reply_value "$out" 1 '(r["completion"] != "completed", r["user_error_code"])')" == "(True, 'server_stalled')" ]] ||
  fail "stalled upload: $out"
expect_sentence "$out" 1 "stalled upload"
proxy_rules '[]'
sql A "UPDATE cloud_sync_provider_runtime_state SET blocked_until = strftime('%s', 'now') + 600"
out="$(device A "$intent_manual" "$run_due")"
[[ "$(reply_value "$out" 1 'r["completion"]')" == completed ]] || fail "stalled upload, Sync now: $out"
[[ "$(sql A "SELECT status FROM cloud_book_files WHERE book_uuid = '$seventh'")" == uploaded ]] ||
  fail "stalled upload, Sync now: the book was not sent"
echo "stalled upload: ok"

# Storage full: the upload fails and the user is told the storage is
# full; the book stays owed, the account is not held back for it (the runs
# that bring the other devices' changes go on), and the next Sync now
# tries the upload again.
make_epub "$WORK/fourth.epub" 1 "Fourth Harbour"
fourth="$(import_on_a "$WORK/fourth.epub" "Fourth Harbour")"
wait_for_scan A
proxy_rules '[{"method":"PUT","path":"/v3/objects/books/","action":"respond","status":507,"body":"full"}]'
out="$(device A "$intent_manual" "$run_due")"
[[ "$(reply_value "$out" 1 '(r["failed"], r["user_error_code"], r["next_action"]["kind"] != "wait_for_provider")')" == \
   "(1, 'storage_full', True)" ]] || fail "storage full, the run: $out"
expect_sentence "$out" 1 "storage full"
[[ "$(sql A "SELECT count(*) FROM cloud_sync_provider_runtime_state WHERE requires_user_action = 1 OR blocked_until > strftime('%s', 'now')")" == 0 ]] ||
  fail "storage full, the account is held back: $(sql A "SELECT * FROM cloud_sync_provider_runtime_state")"
out="$(device A 'get_cloud_sync_activity_snapshot {}')"
[[ "$(reply_value "$out" 0 "[i['status'] for i in r['items'] if i['book_uuid'] == '$fourth']")" == "['pending']" ]] ||
  fail "storage full: the book is not shown queued: $out"
[[ "$(sql A "SELECT status FROM cloud_book_files WHERE book_uuid = '$fourth'")" == failed ]] ||
  fail "storage full: the book left the queue: $(sql A "SELECT status, last_error FROM cloud_book_files WHERE book_uuid = '$fourth'")"
[[ ! -f "$objects/$(digest_of "$(stored_file A "$fourth")")" ]] || fail "storage full: an object landed"
# The next Sync now sends the book again, and says again why it failed.
puts="$(proxy_log | python3 -c 'import json,sys; print(sum(e["method"] == "PUT" and "/v3/objects/books/" in e["target"] for e in json.load(sys.stdin)))')"
out="$(device A "$intent_manual" "$run_due")"
[[ "$(reply_value "$out" 1 '(r["completion"], r["user_error_code"])')" == "('partial', 'storage_full')" ]] ||
  fail "storage full, the next run: $out"
expect_sentence "$out" 1 "storage full, the next run"
(($(proxy_log | python3 -c 'import json,sys; print(sum(e["method"] == "PUT" and "/v3/objects/books/" in e["target"] for e in json.load(sys.stdin)))') > puts)) ||
  fail "storage full: the next run did not try the upload again"
echo "storage full: ok"
proxy_rules '[]'

# A server that refuses the password, answers every request with a web
# page (a network's sign-in page: 200 for everything, nothing kept), or is
# gone: the run and the one after it say what happened, and neither says
# it completed; the web page has a class of its own, also when saving.
# Each case starts from a provider that nothing holds back.
proxy_port="${proxy_url##*:}"
unblock() { sql A "DELETE FROM cloud_sync_provider_runtime_state"; }
for fault in refused html gone; do
  unblock
  case "$fault" in
    refused) proxy_rules '[{"action":"respond","status":401,"headers":{"WWW-Authenticate":"Basic realm=\"bq\""}}]' ;;
    html) proxy_rules '[{"action":"respond","status":200,"headers":{"Content-Type":"text/html"},"body":"<html><body>Sign in to the network</body></html>"}]' ;;
    gone) stop_proxy ;;
  esac
  out="$(device A "$intent_manual" "$run_due" "$run_due")"
  for line in 1 2; do
    [[ "$(reply_value "$out" "$line" 'r["completion"]')" != completed ]] ||
      fail "$fault: run $line completed: $out"
    expect_sentence "$out" "$line" "$fault, run $line"
  done
  [[ "$out" != *cloud_commit_conflict_deferred* ]] || fail "$fault: an internal code is shown: $out"
  echo "$fault: $(reply_value "$out" 1 'r["user_error_code"]') / $(reply_value "$out" 2 'r["user_error_code"]')"
  if [[ "$fault" == html ]]; then
    [[ "$(reply_value "$out" 1 'r["user_error_code"]') $(reply_value "$out" 2 'r["user_error_code"]')" == \
       "unexpected_server_reply unexpected_server_reply" ]] || fail "html: not named: $out"
    out="$(device C "save_webdav_connection {\"input\":{\"server_url\":\"$proxy_url\",\"username\":\"reader\",\"password\":\"bq-secret\"}}")"
    [[ "$out" == *'"code":"unexpected_server_reply"'* ]] || fail "html, the save: $out"
  fi
  if [[ "$fault" == gone ]]; then
    "$FAULT_SERVER" --port "$proxy_port" --upstream "$server_url" >"$WORK/proxy.out" 2>"$WORK/proxy.err" &
    proxy_pid=$!
    wait_port "$proxy_port"
  fi
  proxy_rules '[]'
done
echo "server faults: ok"
# The server is back after it was gone: the pause after the failure still
# holds back the runs the scheduler starts, and a Sync now runs at once.
sql A "UPDATE cloud_sync_provider_runtime_state SET blocked_until = strftime('%s', 'now') + 600"
out="$(device A "$run_due")"
[[ "$(reply_value "$out" 0 'r["completion"]')" == deferred ]] || fail "server back, the scheduler's run: $out"
out="$(device A "$intent_manual" "$run_due")"
[[ "$(reply_value "$out" 1 'r["completion"]')" == completed ]] || fail "server back, Sync now: $out"
echo "server back, Sync now: ok"

# A WebDAV server over TLS with a self-signed certificate: saving the
# connection and a run both name the certificate, not the network.
tls="$WORK/tls"
mkdir -p "$tls/root"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$tls/key.pem" \
  -out "$tls/cert.pem" -days 2 -subj "/CN=127.0.0.1" -addext "subjectAltName=IP:127.0.0.1" 2>/dev/null
tls_port="$(free_port)"
cat >"$tls/lighttpd.conf" <<CONF
server.document-root = "$tls/root"
server.bind = "127.0.0.1"
server.port = $tls_port
server.modules = ("mod_openssl", "mod_webdav")
ssl.engine = "enable"
ssl.pemfile = "$tls/cert.pem"
ssl.privkey = "$tls/key.pem"
webdav.activate = "enable"
webdav.is-readonly = "disable"
CONF
lighttpd -D -f "$tls/lighttpd.conf" &
tls_pid=$!
wait_port "$tls_port"
tls_connect="save_webdav_connection {\"input\":{\"server_url\":\"https://127.0.0.1:$tls_port\",\"username\":\"reader\",\"password\":\"bq-secret\"}}"
out="$(device C "$tls_connect")"
[[ "$out" == *'"certificate"'* || "$out" == *'Some(\"certificate\")'* ]] ||
  fail "self-signed certificate, the save: $out"
# Connected while the certificate was trusted, then no longer: every run
# names it and says what to do.
cat /etc/ssl/certs/ca-certificates.crt "$tls/cert.pem" >"$tls/bundle.crt"
out="$(DEVICE_CA_BUNDLE="$tls/bundle.crt" device C "$tls_connect")"
[[ "$(reply_value "$out" 0 'r.get("configured")')" == True ]] ||
  fail "self-signed certificate, the trusted save: $out"
for run in 1 2; do
  out="$(device C "$intent_manual" "$run_due")"
  [[ "$(reply_value "$out" 1 'r["completion"] != "completed" and r["user_error_code"]')" == \
     certificate_untrusted ]] || fail "self-signed certificate, run $run: $out"
  expect_sentence "$out" 1 "self-signed certificate, run $run"
done
kill "$tls_pid"
wait "$tls_pid" 2>/dev/null || true
echo "self-signed certificate: ok"
echo PASS
