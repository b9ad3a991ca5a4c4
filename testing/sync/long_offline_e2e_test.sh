#!/usr/bin/env bash
# A device offline for a long while: A reaches lighttpd through the fault
# proxy, which drops every connection of A's while it is away; meanwhile A
# queues a few hundred changes (notes, reading places, tags, its reviews
# of the books both hold) and its scheduled runs fail, and B changes the
# same books. Once A is back, with no one asking, A's scheduled runs, each
# at the time the one before named, send the whole queue over as many runs
# as it takes and take B's changes in: A and B then hold the same notes,
# tags and reviews, nothing waits on either, no error is left shown, and
# every note is held once.
# Needs root for the mount namespace; skipped (77) otherwise.
#   long_offline_e2e_test.sh BQ_INVOKE FAULT_SERVER
set -euo pipefail
BQ="$1"
FAULT_SERVER="$2"
source "$(dirname "${BASH_SOURCE[0]}")/sync_devices.sh"

start_server lighttpd
start_proxy
connect_webdav B
out="$(device A "save_webdav_connection {\"input\":{\"server_url\":\"$proxy_url\",\"username\":\"reader\",\"password\":\"bq-secret\"}}")"
[[ "$(reply_value "$out" 0 'r.get("configured")')" == True ]] || fail "A connect: $out"
first="$(import_text_book A "Offline Harbour" 40)"
second="$(import_text_book A "Offline Lights" 40)"
wait_for_import_scan A
expect_settled A "before"
run_until B "[[ \$(sql B \"SELECT count(*) FROM books\") == 2 ]]" "before"
expect_settled B "before"

review() { echo "set_book_review {\"bookUuid\":\"$1\",\"userRating\":\"$2\",\"userComment\":\"$3\"}"; }
place() {
  echo "record_book_reading_location {\"bookUuid\":\"$1\",\"location\":{\"cfi\":\"epubcfi(/6/2!/4/$2)\",\"href\":null,\"chapter_label\":\"One\",\"percentage\":0.$2}}"
}
note_call() {
  echo "save_note_document {\"input\":{\"title\":\"$1\",\"content\":\"<div>$1</div>\",\"note_type\":\"note_v2_rich_blocks\",\"replace_blocks\":true,\"blocks\":[]}}"
}

# A goes away: every connection of its is dropped.
proxy_rules '[{"action":"reset"}]'
calls=()
for i in $(seq 150); do calls+=("$(note_call "Away note $i")"); done
for i in $(seq 10 2 98); do calls+=("$(place "$first" "$i")"); done
for i in $(seq 20); do calls+=("add_book_tag {\"bookUuid\":\"$second\",\"name\":\"away $i\"}"); done
calls+=("$(review "$first" good "A, early")" "$(review "$second" good "A, away")")
device A "${calls[@]}" >/dev/null
[[ "$(sql A "SELECT count(*) FROM notes WHERE title LIKE 'Away note %'")" == 150 ]] ||
  fail "A holds $(sql A "SELECT count(*) FROM notes WHERE title LIKE 'Away note %'") of its notes"
# Its scheduled runs meet no server and wait longer each time.
for _ in 1 2 3; do
  out="$(device A "$run_due")"
  [[ "$(reply_value "$out" 0 'r["completion"]')" != completed ]] || fail "A's run offline completed: $out"
  due="$(reply_value "$out" 0 'r.get("next_retry_at") or 0')"
  while (($(date +%s) <= due)); do sleep 0.2; done
done
echo "offline: $(reply_value "$out" 0 '(r["completion"], r["user_error_code"])')"
# Meanwhile B reviews the first book (after A did) and tags the second.
device B "$(review "$first" bad "B, later")" "add_book_tag {\"bookUuid\":\"$second\",\"name\":\"from B\"}" \
  "$(place "$second" 50)" >/dev/null
expect_settled B "B while A is away"

# A is back.
proxy_rules '[]'
scheduled_until_settled A "A back" 20
run_until B "[[ \$(sql B \"SELECT count(*) FROM notes WHERE title LIKE 'Away note %' AND deleted_at IS NULL\") == 150 ]]" "A back"
expect_settled B "A back"
scheduled_until_settled A "settled" 6
same() {
  sql "$1" "SELECT (SELECT group_concat(title, '|') FROM (SELECT title FROM notes WHERE deleted_at IS NULL ORDER BY title)),
    (SELECT group_concat(t, '|') FROM (SELECT book_uuid || ':' || name AS t FROM book_tags WHERE deleted_at IS NULL ORDER BY t)),
    (SELECT group_concat(r, '|') FROM (SELECT book_uuid || ':' || coalesce(user_rating, '') || ':' || coalesce(user_comment, '') AS r FROM book_stats ORDER BY r))"
}
[[ "$(same A)" == "$(same B)" ]] || fail "A and B differ:
A: $(same A | cut -c1-600)
B: $(same B | cut -c1-600)"
[[ "$(sql B "SELECT count(*) FROM notes WHERE title LIKE 'Away note %' AND deleted_at IS NULL")" == 150 ]] ||
  fail "B holds $(sql B "SELECT count(*) FROM notes WHERE title LIKE 'Away note %' AND deleted_at IS NULL") away notes"
# B's later review of the first book stands; A's review of the second,
# which B never touched, arrived.
[[ "$(sql A "SELECT user_comment FROM book_stats WHERE book_uuid = '$first'")" == "B, later" ]] ||
  fail "the first book's review on A: $(sql A "SELECT user_comment FROM book_stats WHERE book_uuid = '$first'")"
[[ "$(sql B "SELECT user_comment FROM book_stats WHERE book_uuid = '$second'")" == "A, away" ]] ||
  fail "the second book's review on B: $(sql B "SELECT user_comment FROM book_stats WHERE book_uuid = '$second'")"
for name in A B; do
  [[ "$(sql "$name" "SELECT count(*) FROM cloud_sync_provider_runtime_state WHERE requires_user_action = 1 OR last_error_class IS NOT NULL")" == 0 ]] ||
    fail "$name still shows a failure: $(sql "$name" "SELECT last_error_class FROM cloud_sync_provider_runtime_state")"
done
echo PASS
