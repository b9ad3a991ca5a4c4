#!/usr/bin/env bash
# Two devices synchronised through one WebDAV server (lighttpd, rclone,
# then Apache's httpd), driven with bq-invoke. Both run on this machine, so each runs in
# a mount namespace of its own with its own machine id bound over
# /etc/machine-id (its device uuid comes from it), its own HOME and
# XDG_RUNTIME_DIR, and a private gnome-keyring in its own session bus.
# Needs root for the mount namespace; skipped (77) otherwise.
set -euo pipefail
BQ="$1"
# The PDF library, when the build has one: the PDF book needs it.
export BQ_PDFIUM="${2:-}"
source "$(dirname "${BASH_SOURCE[0]}")/sync_devices.sh"

# The books of the book scenario, made by other tools: an EPUB (pandoc), a
# PDF (troff and ps2pdf), a text file in GBK (iconv), a cover (rsvg-convert)
# and a font file of the system.
make_books() {
  local src="$WORK/books-src"
  mkdir -p "$src"
  {
    echo '# Harbour Lights'; echo
    for i in $(seq 60); do echo "The keeper climbed the stairs for the ${i}th time that night."; done
  } >"$src/harbour.md"
  pandoc "$src/harbour.md" --metadata title="Harbour Lights" -o "$src/harbour.epub"
  {
    echo '.ps 18'; echo 'Tide Tables'; echo '.br'; echo '.ps 11'
    for i in $(seq 80); do echo "High water at the quay comes $i minutes later each day."; done
  } >"$src/tides.roff"
  groff -Tps "$src/tides.roff" | ps2pdf - "$src/tides.pdf"
  for i in $(seq 40); do echo "第${i}章 码头的灯塔在夜里亮着，守灯人一级一级地爬上楼梯。"; done |
    iconv -f UTF-8 -t GBK >"$src/lighthouse.txt"
  cat >"$src/cover.svg" <<'SVG'
<svg xmlns="http://www.w3.org/2000/svg" width="300" height="450"><rect width="300" height="450" fill="#1d4e89"/><circle cx="150" cy="180" r="60" fill="#f6d768"/></svg>
SVG
  rsvg-convert -w 300 -h 450 "$src/cover.svg" -o "$src/cover.png"
  cp /usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf "$src/QuayMono.ttf"
}
digest_of() { sha256sum "$1" | cut -d' ' -f1; }
# The stored file of book $2 on device $1.
stored_file() { echo "$WORK/$1/data/$(sql "$1" "SELECT path FROM books WHERE uuid = '$2'")"; }

# A's books, with their highlights, notes, bookmarks, place and a user font,
# reach B after one run on each: B's files have A's digests and the
# annotations sit on the same books. A cover A then replaces reaches B too.
books_scenario() {
  local kind="$1" src="$WORK/books-src" out
  out="$(BQ_WAIT=1 device A "import_and_process_books {\"filePaths\":[\"$src/harbour.epub\",\"$src/tides.pdf\",\"$src/lighthouse.txt\"]}")"
  [[ "$(sql A "SELECT count(*) FROM books")" == 3 ]] || fail "$kind: A imported $(sql A "SELECT count(*) FROM books") books: $out"
  local epub pdf txt
  epub="$(sql A "SELECT uuid FROM books WHERE path LIKE '%.epub'")"
  pdf="$(sql A "SELECT uuid FROM books WHERE path LIKE '%.pdf'")"
  txt="$(sql A "SELECT uuid FROM books WHERE path LIKE '%.txt'")"
  local calls=()
  for book in "$epub" "$pdf" "$txt"; do
    calls+=("apply_book_highlight_appearance {\"bookUuid\":\"$book\",\"matchingCfiRanges\":[],\"payload\":{\"cfi_range\":\"epubcfi(/6/4!/4/2,/1:0,/1:9)\",\"text\":\"mark of $book\",\"color\":\"yellow\",\"source_type\":\"reader\"}}")
    calls+=("upsert_book_bookmark {\"bookUuid\":\"$book\",\"payload\":{\"cfi\":\"epubcfi(/6/4!/4/2)\",\"chapter_label\":\"mark $book\",\"percentage\":20}}")
    calls+=("save_note_document {\"input\":{\"title\":\"On $book\",\"content\":\"<div>note on $book</div>\",\"note_type\":\"note_v2_rich_blocks\",\"related_book_uuid\":\"$book\",\"replace_blocks\":true,\"blocks\":[]}}")
  done
  calls+=("record_book_reading_location {\"bookUuid\":\"$epub\",\"location\":{\"cfi\":\"epubcfi(/6/4!/4/20)\",\"href\":null,\"chapter_label\":\"Harbour Lights\",\"percentage\":0.6}}")
  calls+=("import_user_fonts {\"paths\":[\"$src/QuayMono.ttf\"]}")
  out="$(device A "${calls[@]}")"
  [[ "$(sql A "SELECT count(*) FROM book_highlights")" == 3 ]] || fail "$kind: A's highlights: $out"
  [[ "$(sql A "SELECT count(*) FROM user_fonts")" == 1 ]] || fail "$kind: A's font: $out"

  # The imports ask for a scan of the book files a few seconds on: the run
  # waits until that is due, so that it takes the books along.
  local scan_at
  scan_at="$(sql A "SELECT coalesce(max(earliest_at), 0) FROM cloud_sync_intents WHERE status = 'pending' AND requires_scan = 1")"
  while (($(date +%s) <= scan_at)); do sleep 1; done
  out="$(device A "$intent_manual" "$run_due")"
  local out_a=$out
  echo "$kind A books run: $(reply_value "$out" 1 'r.get("completion") if isinstance(r, dict) else r')"
  out="$(BQ_WAIT=1 device B "$intent_manual" "$run_due")"
  echo "$kind B books run: $(reply_value "$out" 1 'r.get("completion") if isinstance(r, dict) else r')"

  for book in "$epub" "$pdf" "$txt"; do
    [[ "$(sql B "SELECT count(*) FROM books WHERE uuid = '$book'")" == 1 ]] ||
      fail "$kind: book $book is not on B once: $(sql B "SELECT book_uuid, status, last_error FROM cloud_book_buffer");" \
        "A's run: $(reply_value "$out_a" 1 'r' 2>/dev/null);" \
        "A's uploads: $(sql A "SELECT book_uuid, status, attempt_count, last_error FROM cloud_book_files")"
    [[ "$(digest_of "$(stored_file B "$book")")" == "$(digest_of "$(stored_file A "$book")")" ]] ||
      fail "$kind: B's file of $book differs from A's"
    [[ "$(sql B "SELECT title FROM books WHERE uuid = '$book'")" == "$(sql A "SELECT title FROM books WHERE uuid = '$book'")" ]] ||
      fail "$kind: the title of $book on B"
    [[ "$(sql B "SELECT group_concat(text) FROM book_highlights WHERE book_uuid = '$book' AND deleted_at IS NULL")" == "mark of $book" ]] ||
      fail "$kind: the highlights of $book on B: $(sql B "SELECT book_uuid, text FROM book_highlights")"
    [[ "$(sql B "SELECT count(*) FROM book_bookmarks WHERE book_uuid = '$book' AND chapter_label = 'mark $book'")" == 1 ]] ||
      fail "$kind: the bookmark of $book on B"
    [[ "$(sql B "SELECT count(*) FROM notes WHERE related_book_uuid = '$book' AND content LIKE '%note on $book%'")" == 1 ]] ||
      fail "$kind: the note on $book on B"
  done
  [[ "$(sql B "SELECT count(*) FROM books")" == 3 ]] || fail "$kind: B holds $(sql B "SELECT count(*) FROM books") books"
  local font
  font="$(sql B "SELECT stored_filename FROM user_fonts")"
  [[ -n "$font" && "$(digest_of "$(find "$WORK/B/data" -name "$font" -type f | head -1)")" == "$(digest_of "$src/QuayMono.ttf")" ]] ||
    fail "$kind: B does not hold the font: $(sql B "SELECT * FROM user_fonts")"
  [[ -z "$(find "$WORK/B/data/cloud-cache" -name '*.partial' 2>/dev/null)" ]] ||
    fail "$kind: staged files are left in B's cloud-cache"
  # B, which has not opened the EPUB, is offered A's place in it.
  out="$(device B "get_book_reading_positions {\"bookUuid\":\"$epub\"}")"
  [[ "$(reply_value "$out" 0 '(r["recommended_other_device"] or {}).get("device_uuid")')" == "$uuid_A" ]] ||
    fail "$kind: B is not offered A's place: $out"

  # A replaces the EPUB's cover; the new one goes in cover transfers of
  # their own, due runs that follow the manual one as their intents fall
  # due.
  out="$(device A "update_metadata {\"bookUuid\":\"$epub\",\"newMeta\":{\"title\":\"Harbour Lights\",\"cover_path\":\"$src/cover.png\"}}" "$intent_manual" "$run_due")"
  [[ "$(sql A "SELECT cover_source_type FROM books WHERE uuid = '$epub'")" == manual ]] ||
    fail "$kind: A's cover was not replaced: $out"
  device B "$intent_manual" "$run_due" >/dev/null
  local cover
  cover="$(sql A "SELECT cover_sha256 FROM books WHERE uuid = '$epub'")"
  for _ in $(seq 30); do
    [[ "$(sql B "SELECT cover_sha256 FROM books WHERE uuid = '$epub'")" == "$cover" ]] && break
    for name in A B; do device "$name" "$run_due" >/dev/null; done
    sleep 1
  done
  [[ "$(sql B "SELECT cover_sha256 FROM books WHERE uuid = '$epub'")" == "$cover" ]] ||
    fail "$kind: B's cover of the EPUB is not A's new one"
  [[ "$(digest_of "$WORK/B/data/$(sql B "SELECT cover_path FROM books WHERE uuid = '$epub'")")" == "$cover" ]] ||
    fail "$kind: B's cover file does not match its digest"

  # A goes back to the drawn cover: B, which takes it in a run, draws it
  # too (the same picture), and no redraw is left waiting. Before, B's book
  # was left with no cover until the program started again.
  out="$(device A "update_metadata {\"bookUuid\":\"$epub\",\"newMeta\":{\"title\":\"Harbour Lights\"},\"restoreCover\":true}" "$intent_manual" "$run_due")"
  [[ "$(sql A "SELECT cover_source_type FROM books WHERE uuid = '$epub'")" == generated ]] ||
    fail "$kind: A's cover was not restored: $out"
  for _ in $(seq 30); do
    [[ "$(sql B "SELECT cover_source_type FROM books WHERE uuid = '$epub'")" == generated ]] && break
    BQ_WAIT=1 device B "$intent_manual" "$run_due" >/dev/null
    device A "$run_due" >/dev/null
    sleep 1
  done
  local drawn
  drawn="$(sql B "SELECT coalesce(cover_path, '') FROM books WHERE uuid = '$epub'")"
  [[ -n "$drawn" && -f "$WORK/B/data/$drawn" ]] ||
    fail "$kind: B's book has no cover after A restored its own (redraws queued: $(sql B "SELECT count(*) FROM generated_cover_refreshes"))"
  [[ "$(digest_of "$WORK/B/data/$drawn")" == "$(digest_of "$WORK/A/data/$(sql A "SELECT cover_path FROM books WHERE uuid = '$epub'")")" ]] ||
    fail "$kind: B drew another cover than A's"
  [[ "$(sql B "SELECT count(*) FROM generated_cover_refreshes")" == 0 ]] ||
    fail "$kind: a redraw is left waiting on B"

  # A deletes the PDF: it leaves B on B's next run, with its file.
  local pdf_file pdf_digest
  pdf_file="$(stored_file B "$pdf")"
  pdf_digest="$(digest_of "$pdf_file")"
  out="$(device A "delete_book {\"bookUuid\":\"$pdf\"}" "$intent_manual" "$run_due")"
  [[ "$(sql A "SELECT count(*) FROM books WHERE uuid = '$pdf'")" == 0 ]] || fail "$kind: A kept the deleted book: $out"
  for _ in $(seq 10); do
    [[ "$(sql B "SELECT count(*) FROM books WHERE uuid = '$pdf'")" == 0 ]] && break
    out="$(device B "$intent_manual" "$run_due")"
    device A "$run_due" >/dev/null
  done
  [[ "$(sql B "SELECT count(*) FROM books WHERE uuid = '$pdf'")" == 0 ]] ||
    fail "$kind: the book deleted on A is still on B after: $out"
  [[ ! -e "$pdf_file" ]] || fail "$kind: B kept the deleted book's file"
  [[ "$(sql B "SELECT count(*) FROM books")" == 2 ]] || fail "$kind: B lost other books with the deleted one"
  # The book's object is only retired: the engine's garbage collection takes
  # it after the retention, so a device that has not yet seen the deletion
  # can still restore it.
  [[ -f "$WORK/server-$kind/root/Brindlequay/v3/objects/books/$pdf_digest" ]] ||
    fail "$kind: the deleted book's object left the server before its retention"
  echo "$kind books: ok"
}
# The book scenario on a server and devices of its own.
books_run() {
  local kind="$1" out
  rm -rf "$WORK"/[AB]/data "$WORK"/[AB]/home "$WORK/server-$kind"
  start_server "$kind"
  local connect
  connect="save_webdav_connection {\"input\":{\"server_url\":\"$server_url\",\"username\":\"reader\",\"password\":\"bq-secret\"}}"
  for name in A B; do
    out="$(device "$name" "$connect" 'list_cloud_sync_devices null')"
    [[ "$(reply_value "$out" 0 'r.get("configured")')" == True ]] || fail "$kind books, $name connect: $out"
    eval "uuid_$name=$(reply_value "$out" 1 'r["current_device_uuid"]')"
  done
  books_scenario "$kind"
  stop_server
}

scenario() {
  local kind="$1"
  rm -rf "$WORK"/[ABC]/data "$WORK"/[ABC]/home
  start_server "$kind"
  local connect
  connect="save_webdav_connection {\"input\":{\"server_url\":\"$server_url\",\"username\":\"reader\",\"password\":\"bq-secret\"}}"
  for name in A B; do
    out="$(device "$name" "$connect" 'list_cloud_sync_devices null')"
    [[ "$(reply_value "$out" 0 'r.get("configured")')" == True ]] || fail "$kind $name connect: $out"
    eval "uuid_$name=$(reply_value "$out" 1 'r["current_device_uuid"]')"
  done
  [[ "$uuid_A" != "$uuid_B" ]] || fail "both devices have one uuid"

  # Made on A: a note, the account name, this device's name and kind.
  out="$(device A \
    'save_note_document {"input":{"title":"From A","content":"<div>written on A</div>","note_type":"note_v2_rich_blocks","replace_blocks":true,"blocks":[]}}' \
    'update_user_account {"input":{"username":"Ada"}}' \
    "rename_cloud_sync_device {\"deviceUuid\":\"$uuid_A\",\"deviceName\":\"Desk A\"}" \
    "set_cloud_sync_device_kind {\"deviceUuid\":\"$uuid_A\",\"deviceKind\":\"laptop\"}")"
  note="$(reply_value "$out" 0 'r["note"]["uuid"]')"
  run_until_idle A
  run_until_idle B
  [[ "$(sql B "SELECT count(*) FROM notes WHERE uuid = '$note' AND deleted_at IS NULL")" == 1 ]] ||
    fail "$kind: A's note did not reach B"
  [[ "$(sql B "SELECT username FROM user_accounts")" == Ada ]] || fail "$kind: account name"
  [[ "$(sql B "SELECT device_name FROM cloud_devices WHERE device_uuid = '$uuid_A'")" == "Desk A" ]] ||
    fail "$kind: A's device name on B"
  [[ "$(sql B "SELECT value FROM settings WHERE key = 'cloud.device_kind.$uuid_A'")" == *laptop* ]] ||
    fail "$kind: A's device kind on B"

  # The same note edited on A and then on B ends with B's text on both.
  device A "save_note_document {\"input\":{\"note_uuid\":\"$note\",\"title\":\"From A\",\"content\":\"<div>edited on A</div>\",\"note_type\":\"note_v2_rich_blocks\",\"replace_blocks\":true,\"blocks\":[]}}" >/dev/null
  sleep 1
  device B "save_note_document {\"input\":{\"note_uuid\":\"$note\",\"title\":\"From A\",\"content\":\"<div>edited on B</div>\",\"note_type\":\"note_v2_rich_blocks\",\"replace_blocks\":true,\"blocks\":[]}}" >/dev/null
  run_until_idle A
  run_until_idle B
  run_until_idle A
  for name in A B; do
    [[ "$(sql "$name" "SELECT content FROM notes WHERE uuid = '$note'")" == *"edited on B"* ]] ||
      fail "$kind: $name does not hold B's text"
  done

  # Deleted on A, gone on B.
  device A "delete_note {\"noteUuid\":\"$note\"}" >/dev/null
  run_until_idle A
  run_until_idle B
  [[ "$(sql B "SELECT count(*) FROM notes WHERE uuid = '$note' AND deleted_at IS NULL")" == 0 ]] ||
    fail "$kind: the note deleted on A is still on B"
  [[ "$(sql A "SELECT count(*) FROM notes")" == "$(sql B "SELECT count(*) FROM notes")" ]] ||
    fail "$kind: A and B hold different notes"
  # A device's own entry moves its last-seen time on every run without a
  # new version: that is no conflict, on either device.
  for name in A B; do
    [[ "$(sql "$name" "SELECT count(*) FROM cloud_sync_conflicts WHERE entity_type = 'cloud_device' AND status = 'open'")" == 0 ]] ||
      fail "$kind: $name keeps open device conflicts: $(sql "$name" "SELECT entity_uuid, local_snapshot_json, remote_snapshot_json FROM cloud_sync_conflicts WHERE entity_type = 'cloud_device' AND status = 'open'")"
  done
  if [[ "$kind" == lighttpd ]]; then
    faults "$WORK/server-$kind"
  else
    stop_server
  fi
  echo "$kind: ok"
}

# Sends a request of the test's own to the server and prints the line of
# lighttpd's access log that holds it, once written. lighttpd writes the log
# buffered, in the order the requests end, so every line before it is there.
access_mark() {
  local dir="$1" mark line
  mark="access-mark-$(date +%s%N)"
  curl -s -o /dev/null "$server_url/$mark" || true
  for _ in $(seq 300); do
    line="$(grep -n -m1 -F "$mark" "$dir/access.log" | cut -d: -f1)"
    [[ -n "$line" ]] && echo "$line" && return
    sleep 0.1
  done
  echo "FAIL: the access log never showed $mark" >&2
  exit 1
}

# What the user sees when the server changes under the device.
faults() {
  local dir="$1" out
  # The password changed on the server: refused as an authentication
  # failure, after which the device sends nothing for a while.
  printf 'reader:changed-elsewhere\n' >"$dir/users"
  local refused_at
  refused_at="$(date +%s)"
  out="$(device A 'record_cloud_sync_intent {"input":{"reason":"manual"}}' \
    'run_due_cloud_sync_core {"input":{}}')"
  [[ "$(reply_value "$out" 1 'r["user_error_code"]')" == authentication_failed ]] ||
    fail "changed password: $out"
  [[ "$(reply_value "$out" 1 'r["user_message_en"] is not None')" == True ]] ||
    fail "changed password without a message: $out"
  # The provider is blocked for 1800 s and waits for the user.
  [[ "$(sql A "SELECT blocked_until >= $refused_at + 1800, last_error_class, requires_user_action FROM cloud_sync_provider_runtime_state")" == \
     "1|authentication_failed|1" ]] ||
    fail "changed password, provider state: $(sql A "SELECT * FROM cloud_sync_provider_runtime_state")"
  # Neither a due run nor one the user asks for sends a request meanwhile,
  # also once the server takes the old password again: nothing stands in the
  # access log between a request of the test's own before those runs and one
  # after them.
  local mark_before
  mark_before="$(access_mark "$dir")"
  out="$(device A 'run_due_cloud_sync_core {"input":{}}')"
  [[ "$(reply_value "$out" 0 'r["completion"]')" == deferred ]] || fail "not held back: $out"
  printf 'reader:bq-secret\n' >"$dir/users"
  out="$(device A 'record_cloud_sync_intent {"input":{"reason":"manual"}}' \
    'run_due_cloud_sync_core {"input":{}}' 'get_cloud_sync_next_action {"input":{}}')"
  [[ "$(reply_value "$out" 1 'r["completion"]')" == deferred ]] || fail "manual run not held back: $out"
  [[ "$(reply_value "$out" 2 'r["kind"]')" == wait_for_provider ]] || fail "next action: $out"
  local mark_after
  mark_after="$(access_mark "$dir")"
  ((mark_after == mark_before + 1)) ||
    fail "requests after the refusal: $(sed -n "$((mark_before + 1)),$((mark_after - 1))p" "$dir/access.log")"
  # The server is down when a run starts: it is held back as a transient
  # failure with its intents waiting for a retry time, and the next due run
  # once the server is back finishes them. A device of its own, so no
  # earlier block holds its run back.
  out="$(device C "save_webdav_connection {\"input\":{\"server_url\":\"$server_url\",\"username\":\"reader\",\"password\":\"bq-secret\"}}" \
    'record_cloud_sync_intent {"input":{"reason":"manual"}}')"
  stop_server
  out="$(device C 'run_due_cloud_sync_core {"input":{}}')"
  expect_retry_then_finish C "$out" lighttpd
  stop_server
}

make_books
scenario lighttpd
books_run lighttpd
scenario rclone
books_run rclone
scenario apache
books_run apache
echo PASS
