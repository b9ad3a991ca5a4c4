#!/usr/bin/env bash
# Two devices synchronised through the loopback S3 server over TLS, behind
# the signature and conditional-write middleware, then plain, then as
# s3rver ships (its own listings, which name a folder only when an object
# lies directly in it): notes, a book with a cover chosen by hand and a
# user font, every run completing. Driven
# with bq-invoke. Each device runs as in the WebDAV test (own mount
# namespace, machine id, session bus and keyring) with a CA bundle that
# holds the test CA bound over the system bundle, so the program trusts the
# server the way it trusts any other. Needs root for the mount namespace;
# skipped (77) otherwise.
#   s3_sync_e2e_test.sh BQ_INVOKE NODE
set -euo pipefail
BQ="$1"
NODE="$2"
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$HERE/sync_devices.sh"

# s3rver on a free port with an empty store; "plain" leaves out the
# middleware, "as-shipped" our listing order as well.
start_s3() {
  local extra=()
  [[ "$1" == plain ]] && extra=(--plain)
  [[ "$1" == as-shipped ]] && extra=(--as-shipped)
  start_s3_server "$WORK/s3-$1" "${extra[@]}"
}

# A small EPUB (pandoc), a cover for it (rsvg-convert) and a font file of
# the system.
make_books() {
  local src="$WORK/books-src"
  mkdir -p "$src"
  printf '# Harbour Lights\n\nThe keeper climbed the stairs.\n' >"$src/harbour.md"
  pandoc "$src/harbour.md" --metadata title="Harbour Lights" -o "$src/harbour.epub"
  cat >"$src/cover.svg" <<'SVG'
<svg xmlns="http://www.w3.org/2000/svg" width="300" height="450"><rect width="300" height="450" fill="#1d4e89"/><circle cx="150" cy="180" r="60" fill="#f6d768"/></svg>
SVG
  rsvg-convert -w 300 -h 450 "$src/cover.svg" -o "$src/cover.png"
  cp /usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf "$src/QuayMono.ttf"
}
# One manual run on device $1; it must complete, as every S3 run must once
# its steps share the run's account key.
run_completed() {
  local out
  out="$(device "$1" "$intent_manual" "$run_due")"
  [[ "$(reply_value "$out" 1 'r.get("completion") if isinstance(r, dict) else r')" == completed ]] ||
    fail "$mode $1: the run did not complete: $out"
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

  # A book with a cover A chose by hand, and a user font, reach B; every
  # run of both devices completes on the way, B's first one too (which
  # learns of the font before it has its file).
  local src="$WORK/books-src" book cover
  out="$(BQ_WAIT=1 device A "import_and_process_books {\"filePaths\":[\"$src/harbour.epub\"]}" \
    "import_user_fonts {\"paths\":[\"$src/QuayMono.ttf\"]}")"
  book="$(sql A "SELECT uuid FROM books WHERE title = 'Harbour Lights'")"
  [[ -n "$book" ]] || fail "$mode: A did not import the book: $out"
  local scan_at
  scan_at="$(sql A "SELECT coalesce(max(earliest_at), 0) FROM cloud_sync_intents WHERE status = 'pending' AND requires_scan = 1")"
  while (($(date +%s) <= scan_at)); do sleep 1; done
  run_completed A
  # B waits for the import of the book it restores.
  export BQ_WAIT=1
  run_completed B
  unset BQ_WAIT
  [[ "$(sql B "SELECT count(*) FROM books WHERE uuid = '$book'")" == 1 ]] ||
    fail "$mode: the book did not reach B: $(sql B "SELECT book_uuid, status, last_error FROM cloud_book_buffer")"
  [[ "$(sql B "SELECT file_sync_status FROM user_fonts")" == uploaded ]] ||
    fail "$mode: B does not hold the font: $(sql B "SELECT file_sync_status, file_last_error FROM user_fonts")"
  ! grep -q "read upload source metadata" "$WORK/B/invoke.log" ||
    fail "$mode: B tried to upload a font it had not downloaded"
  out="$(device A "update_metadata {\"bookUuid\":\"$book\",\"newMeta\":{\"title\":\"Harbour Lights\",\"cover_path\":\"$src/cover.png\"}}")"
  [[ "$(sql A "SELECT cover_source_type FROM books WHERE uuid = '$book'")" == manual ]] ||
    fail "$mode: A's cover was not replaced: $out"
  cover="$(sql A "SELECT cover_sha256 FROM books WHERE uuid = '$book'")"
  run_completed A
  for _ in $(seq 30); do
    run_completed B
    [[ "$(sql B "SELECT cover_sha256 FROM books WHERE uuid = '$book'")" == "$cover" ]] && break
    run_completed A
    sleep 1
  done
  [[ "$(sql B "SELECT cover_sha256 FROM books WHERE uuid = '$book'")" == "$cover" ]] ||
    fail "$mode: B's cover is not the one A chose: $(sql B "SELECT * FROM cloud_book_cover_receipts")"
  [[ "$(sha256sum "$WORK/B/data/$(sql B "SELECT cover_path FROM books WHERE uuid = '$book'")" | cut -d' ' -f1)" == "$cover" ]] ||
    fail "$mode: B's cover file does not match its digest"
  echo "$mode: book, font and chosen cover: ok"

  # Refused saves keep the stored connection: a plain http endpoint, and
  # (where signatures are checked) a wrong secret.
  out="$(device A "$(save_s3 "http://127.0.0.1:$server_port" bq-test-secret)")"
  [[ "$(reply_value "$out" 0 'r["error"]["code"] + "|" + r["error"]["message"]')" == "s3_https_required|S3 endpoint must use HTTPS" ]] ||
    fail "$mode http: $out"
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

# A server whose certificate this computer does not trust (here the test
# CA left out of the device's bundle): saving names the certificate, and so
# does every run of a device connected while it was trusted, with what to
# do, instead of a network that cannot be reached.
untrusted_certificate() {
  local out run mode=untrusted
  rm -rf "$WORK/C/data" "$WORK/C/home"
  start_s3 middleware
  out="$(DEVICE_CA_BUNDLE='' device C "$(save_s3 "$endpoint" bq-test-secret)")"
  [[ "$(reply_value "$out" 0 'r["error"]["code"]')" == certificate_untrusted ]] ||
    fail "untrusted certificate, the save: $out"
  out="$(device C "$(save_s3 "$endpoint" bq-test-secret)")"
  [[ "$(reply_value "$out" 0 'r.get("configured")')" == True ]] || fail "trusted save: $out"
  run_completed C
  for run in 1 2; do
    out="$(DEVICE_CA_BUNDLE='' device C "$intent_manual" "$run_due")"
    [[ "$(reply_value "$out" 1 'r["completion"] != "completed" and r["user_error_code"]')" == \
       certificate_untrusted ]] || fail "untrusted certificate, run $run: $out"
    [[ "$(reply_value "$out" 1 'r["user_message_en"]')" == *"certificate is not trusted"*"then sync again."* ]] ||
      fail "untrusted certificate, run $run does not say what to do: $out"
  done
  stop_server
  echo "untrusted certificate: ok"
}

# The bucket deleted under a connected device: every run, and the runs
# held back after it, say the bucket is gone and what to do, not that the
# settings need updating.
bucket_deleted() {
  local out
  rm -rf "$WORK/C/data" "$WORK/C/home"
  start_s3 middleware
  out="$(device C "$(save_s3 "$endpoint" bq-test-secret)")"
  [[ "$(reply_value "$out" 0 'r.get("configured")')" == True ]] || fail "bucket deleted, the save: $out"
  run_completed C
  rm -rf "$WORK/s3-middleware/objects/books"
  out="$(device C "$intent_manual" "$run_due" "$intent_manual" "$run_due")"
  for line in 1 3; do
    [[ "$(reply_value "$out" "$line" '(r["completion"] != "completed", r["user_error_code"])')" == \
       "(True, 'bucket_not_found')" ]] || fail "bucket deleted, run $line: $out"
    [[ "$(reply_value "$out" "$line" 'r["user_message_en"]')" == *"no bucket"*"deleted"* ]] ||
      fail "bucket deleted, run $line does not say so: $out"
  done
  echo "bucket deleted: $(reply_value "$out" 1 'r["user_message_en"]')"
  stop_server
  echo "bucket deleted: ok"
}

make_ca
make_books
scenario middleware
scenario plain
scenario as-shipped
untrusted_certificate
bucket_deleted
echo PASS
