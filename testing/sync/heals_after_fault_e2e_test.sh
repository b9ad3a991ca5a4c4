#!/usr/bin/env bash
# Two devices on lighttpd WebDAV meet what happens to people's sync, and
# once the cause is gone they agree again within a few runs, with no error
# left, nothing lost and nothing left waiting:
# - a book whose stored cover is an SVG picture under a ".jpg" name (books
#   imported before such covers were drawn): its cover goes out as the
#   picture it draws and the other device shows it, where every pass
#   refused the upload and the cover stayed unsent for good;
# - the server's password changed: runs say so, and once the new password
#   is entered on each device they complete and a note made meanwhile
#   arrives;
# - reading on: each place read to is sent, and the queue keeps one row of
#   the place sent, not one a time;
# - the other device's disk full while it downloads a book: the run says
#   that the disk is full, keeps none of the bytes cut short and installs
#   nothing; once space is freed the next runs bring the book whole, with
#   no staged file left;
# - the server refusing the password for a while, then taking it again:
#   the first run after the refusal's pause completes, with nothing typed.
# Needs root for the mount namespace; skipped (77) otherwise.
#   heals_after_fault_e2e_test.sh BQ_INVOKE
set -euo pipefail
BQ="$1"
source "$(dirname "${BASH_SOURCE[0]}")/sync_devices.sh"

# The run's completion and user error code on line $2 of the replies $1.
outcome() { reply_value "$1" "$2" '(r["completion"], r["user_error_code"])'; }
sha_of() { sha256sum "$1" | cut -d' ' -f1; }

start_server lighttpd

# A book whose cover was stored as the SVG it declares, under a .jpg name,
# with no cover choice recorded yet, as a device that imported it before
# such covers were drawn holds it when it is connected.
book="$(import_text_book A "Harbour Lights" 40)"
mkdir -p "$WORK/A/data/covers/$book"
svg="$WORK/A/data/covers/$book/old-cover.jpg"
printf '%s' "<?xml version='1.0'?><svg xmlns='http://www.w3.org/2000/svg' width='300' height='450'><rect width='300' height='450' fill='#1d3557'/><circle cx='150' cy='200' r='90' fill='#f1faee'/></svg>" >"$svg"
sql A "UPDATE books SET cover_path = 'covers/$book/old-cover.jpg', cover_sha256 = '$(sha_of "$svg")',
  cover_mime = 'image/jpeg', cover_source_type = 'native' WHERE uuid = '$book';
  DELETE FROM book_cover_selections; DELETE FROM generated_cover_refreshes"
connect_webdav A B
cover_sent="[[ \$(sql A \"SELECT count(*) FROM cloud_book_cover_receipts WHERE book_uuid = '$book' AND pending = 0 AND published_json IS NOT NULL\") == 1 ]]"
run_until A "$cover_sent" "the SVG cover"
expect_settled A "the SVG cover"
cover_a="$(sql A "SELECT cover_path FROM books WHERE uuid = '$book'")"
[[ "$(head -c 3 "$WORK/A/data/$cover_a" | od -An -tx1 | tr -d ' ')" == ffd8ff ]] ||
  fail "the SVG cover: A's library does not show the drawn JPEG ($cover_a)"
shown="$(sha_of "$WORK/A/data/$cover_a")"
cover_here="[[ \$(sql B \"SELECT coalesce(cover_path, '') FROM books WHERE uuid = '$book'\") == *$shown* ]]"
run_until B "$cover_here" "the SVG cover"
expect_settled B "the SVG cover"
[[ "$(sha_of "$WORK/B/data/$(sql B "SELECT cover_path FROM books WHERE uuid = '$book'")")" == "$shown" ]] ||
  fail "the SVG cover: B's cover is not A's drawing"
# Nothing is sent again for it.
expect_settled A "the SVG cover, again"
[[ "$(find "$WORK/server-lighttpd/root" -path '*covers*' -type f | wc -l)" == 1 ]] ||
  fail "the SVG cover: more than one cover object on the server"
echo "SVG cover: ok"

# The server's password changed. A notes something meanwhile; its runs say
# the password is refused and keep the note; once the new password is
# entered on each device, the note reaches B and nothing stays shown.
printf 'reader:new-secret\n' >"$WORK/server-lighttpd/users"
note A "Changed password"
for name in A B; do
  out="$(device "$name" "$intent_manual" "$run_due")"
  [[ "$(reply_value "$out" 1 'r["completion"]')" != completed ]] ||
    fail "password changed: $name's run completed: $out"
  expect_sentence "$out" 1 "password changed, $name"
  echo "password changed, $name: $(reply_value "$out" 1 'r["user_error_code"]')"
done
for name in A B; do
  out="$(device "$name" "save_webdav_connection {\"input\":{\"server_url\":\"$server_url\",\"username\":\"reader\",\"password\":\"new-secret\"}}")"
  [[ "$(reply_value "$out" 0 'r.get("configured")')" == True ]] || fail "$name, new password: $out"
done
expect_settled A "new password"
note_here="[[ \$(sql B \"SELECT count(*) FROM notes WHERE title = 'Changed password' AND deleted_at IS NULL\") == 1 ]]"
run_until B "$note_here" "new password"
expect_settled B "new password"
echo "password changed: ok"

place() {
  echo "record_book_reading_location {\"bookUuid\":\"$book\",\"location\":{\"cfi\":\"epubcfi(/6/2!/4/$1)\",\"href\":null,\"chapter_label\":\"One\",\"percentage\":$2}}"
}
shown_state() {
  sql "$1" "SELECT (SELECT group_concat(last_percentage) FROM book_reading_positions WHERE book_uuid = '$book'),
    (SELECT value FROM settings WHERE key = 'import.text_heading_regex'), b.title, s.finished_at IS NOT NULL
    FROM books b LEFT JOIN book_stats s ON s.book_uuid = b.uuid WHERE b.uuid = '$book'"
}

# Reading on: every place read to is sent, and the queue keeps one row of
# what was sent for the book's place, not one for every time.
for at in 10 12 14 16 18; do
  device A "$(place "$at" "0.$at")" >/dev/null
  out="$(run_until_completed A)" || fail "reading on: $out"
done
[[ "$(sql A "SELECT count(*) FROM cloud_sync_queue WHERE entity_type = 'reading_position'")" -le 2 ]] ||
  fail "reading on: the queue keeps $(sql A "SELECT count(*) FROM cloud_sync_queue WHERE entity_type = 'reading_position'") rows of one place"
run_until B "[[ \"\$(shown_state B)\" == 0.18\|* ]]" "reading on"
echo "reading on: ok"

# B's disk fills while it downloads A's next book: its data folder is a
# small tmpfs with room for what it holds and not for the book. The run
# says so and installs nothing; once space is freed, the next runs bring
# the book whole and leave no staged file.
cp -a "$WORK/B/data" "$WORK/B/data.before"
used_kb="$(du -sk "$WORK/B/data" | cut -f1)"
mount -t tmpfs -o "size=$((used_kb + 1536))k" tmpfs "$WORK/B/data"
trap '[[ -z "${KEEP_WORK:-}" ]] || cp -a "$WORK/B/data" "$WORK/B/data.kept"
  umount "$WORK/B/data" 2>/dev/null || true; cleanup' EXIT
cp -a "$WORK/B/data.before/." "$WORK/B/data/"
rm -rf "$WORK/B/data.before"
mkdir -p "$WORK/books-src"
{
  echo "# Deep Water"
  echo
  head -c 3000000 /dev/urandom | base64 -w 76 | sed 's/$/\n/'
} >"$WORK/books-src/deep-water.md"
pandoc "$WORK/books-src/deep-water.md" --metadata title="Deep Water" -o "$WORK/books-src/deep-water.epub"
BQ_WAIT=1 device A "import_and_process_books {\"filePaths\":[\"$WORK/books-src/deep-water.epub\"]}" >/dev/null
big="$(sql A "SELECT uuid FROM books WHERE title = 'Deep Water'")"
[[ -n "$big" ]] || fail "A did not import the large book"
wait_for_import_scan A
expect_settled A "disk full"
out="$(device B "$intent_manual" "$run_due")"
echo "disk full, B: $(outcome "$out" 1): $(reply_value "$out" 1 'r["user_message_en"]') / $(sql B "SELECT last_error_class || ': ' || last_error FROM cloud_book_buffer WHERE book_uuid = '$big'")"
[[ "$(reply_value "$out" 1 'r["completion"]')" != completed || \
   "$(reply_value "$out" 1 'bool(r.get("failed_books"))')" == True ]] ||
  fail "disk full: B's run said it completed with nothing failed: $out"
[[ "$(reply_value "$out" 1 'r["user_error_code"]')" == local_disk_full ]] ||
  fail "disk full: B's run did not say that its disk is full: $out"
# What the download wrote before the disk filled is not kept as the book.
[[ "$(sql B "SELECT count(*) FROM cloud_book_buffer_files WHERE book_uuid = '$big' AND status = 'downloaded'")" == 0 ]] ||
  fail "disk full: B took a download cut short for the book"
[[ -z "$(find "$WORK/B/data/cloud-cache" -type f -path "*$big*" 2>/dev/null)" ]] ||
  fail "disk full: bytes cut short left in the cache: $(find "$WORK/B/data/cloud-cache" -type f -path "*$big*")"
[[ "$(sql B "SELECT count(*) FROM books WHERE uuid = '$big'")" == 0 ||
   ! -s "$WORK/B/data/$(sql B "SELECT path FROM books WHERE uuid = '$big'")" ]] ||
  [[ "$(sha_of "$WORK/B/data/$(sql B "SELECT path FROM books WHERE uuid = '$big'")")" == \
     "$(sha_of "$WORK/A/data/$(sql A "SELECT path FROM books WHERE uuid = '$big'")")" ]] ||
  fail "disk full: B installed a book that is not A's"
mount -o remount,size=512m "$WORK/B/data"
big_here="[[ -n \$(sql B \"SELECT path FROM books WHERE uuid = '$big'\") && -s \$WORK/B/data/\$(sql B \"SELECT path FROM books WHERE uuid = '$big'\") ]]"
run_until B "$big_here" "disk freed"
expect_settled B "disk freed"
[[ "$(sha_of "$WORK/B/data/$(sql B "SELECT path FROM books WHERE uuid = '$big'")")" == \
   "$(sha_of "$WORK/A/data/$(sql A "SELECT path FROM books WHERE uuid = '$big'")")" ]] ||
  fail "disk freed: B's book is not A's file"
[[ -z "$(find "$WORK/B/data/cloud-cache" -type f 2>/dev/null)" ]] ||
  fail "disk freed: staged files left: $(find "$WORK/B/data/cloud-cache" -type f)"
echo "disk full: ok"

# The server refuses A's password for a while (its account was locked, its
# sign-in service down), then takes it again, with no one typing it: the
# runs in the pause after the refusal ask nothing, and the first run the
# scheduler starts after it (A's clock moved on past the pause) completes,
# clears the refusal and sends the note made meanwhile. Before, every run
# waited for the password to be typed again, for good.
printf 'reader:locked\n' >"$WORK/server-lighttpd/users"
note A "Refused for a while"
out="$(device A "$intent_manual" "$run_due")"
[[ "$(reply_value "$out" 1 'r["user_error_code"]')" == authentication_failed ]] ||
  fail "refused for a while: $out"
printf 'reader:new-secret\n' >"$WORK/server-lighttpd/users"
asked="$(grep -c . "$WORK/server-lighttpd/access.log")"
out="$(device A "$run_due")"
[[ "$(reply_value "$out" 0 'r["completion"], r["user_error_code"]')" == "('deferred', 'authentication_failed')" ]] ||
  fail "refused for a while, a run in the pause: $out"
[[ "$(grep -c . "$WORK/server-lighttpd/access.log")" == "$asked" ]] ||
  fail "refused for a while: a run in the pause asked the server"
out="$(DEVICE_FAKETIME=+1801 device A "$run_due")"
[[ "$(reply_value "$out" 0 'r["completion"], r["user_error_code"]')" == "('completed', None)" ]] ||
  fail "refused for a while, the run after the pause: $out"
[[ "$(sql A "SELECT count(*) FROM cloud_sync_provider_runtime_state WHERE requires_user_action = 1 OR last_error_class IS NOT NULL")" == 0 ]] ||
  fail "refused for a while: the refusal is still shown"
note_back="[[ \$(sql B \"SELECT count(*) FROM notes WHERE title = 'Refused for a while' AND deleted_at IS NULL\") == 1 ]]"
run_until B "$note_back" "refused for a while"
expect_settled B "refused for a while"
echo "refused for a while: ok"
echo "PASS"
