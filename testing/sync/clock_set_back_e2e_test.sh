#!/usr/bin/env bash
# Two devices on lighttpd WebDAV; A's clock is set back an hour after the
# two have synced (libfaketime). What A changes then (the place read to, a
# synced setting, the book's title, the book marked finished) replaces what
# came before on both devices, where the older values came back from the
# account over it. And sync settles while A's clock stays back: further
# runs on either device send nothing, ask for nothing to be sent again and
# leave nothing waiting, where each run of A found its own copy of the book
# winning and sent it again, round after round.
# Needs root for the mount namespace; skipped (77) otherwise.
#   clock_set_back_e2e_test.sh BQ_INVOKE
set -euo pipefail
BQ="$1"
source "$(dirname "${BASH_SOURCE[0]}")/sync_devices.sh"
[[ -e "$FAKETIME_LIB" ]] || fail "libfaketime is not installed"

place() {
  echo "record_book_reading_location {\"bookUuid\":\"$book\",\"location\":{\"cfi\":\"epubcfi(/6/2!/4/$1)\",\"href\":null,\"chapter_label\":\"One\",\"percentage\":$2}}"
}
# What device $1 shows: the places read to of the book (of every device),
# the synced setting, the book's title and whether it is finished.
shown_state() {
  sql "$1" "SELECT (SELECT group_concat(last_percentage) FROM (SELECT last_percentage FROM book_reading_positions WHERE book_uuid = '$book' AND deleted_at IS NULL ORDER BY last_percentage)),
    (SELECT value FROM settings WHERE key = 'import.text_heading_regex'), b.title, s.finished_at IS NOT NULL
    FROM books b LEFT JOIN book_stats s ON s.book_uuid = b.uuid WHERE b.uuid = '$book'"
}
# Device $1 shows the state $2.
shows() { [[ "$(shown_state "$1")" == "$2" ]]; }

start_server lighttpd
book="$(import_text_book A "Harbour Lights" 40)"
connect_webdav A B
wait_for_import_scan A
device A "$(place 2 0.2)" 'update_setting {"key":"import.text_heading_regex","value":"^Part one"}' \
  "set_book_review {\"bookUuid\":\"$book\",\"userRating\":\"good\",\"userComment\":\"calm\"}" >/dev/null
expect_settled A "before"
before='0.2|^Part one|Harbour Lights|0'
run_until B "shows B '$before'" "before"
expect_settled B "before"
# B reads on, so that B's own place is in the account too.
device B "$(place 4 0.3)" >/dev/null
expect_settled B "before, B reads"
run_until A "shows A '0.2,0.3|^Part one|Harbour Lights|0'" "before, B's place"
# A changes its review, and its run sends the book a few seconds later, as
# a later run does: the account's record of the book is then newer than
# any time of the book's own fields.
device A "set_book_review {\"bookUuid\":\"$book\",\"userRating\":\"good\",\"userComment\":\"calm water\"}" >/dev/null
reviewed_at="$(sql A "SELECT user_state_updated_at FROM book_stats WHERE book_uuid = '$book'")"
while (($(date +%s) <= reviewed_at + 2)); do sleep 0.2; done
expect_settled A "before, the review"
echo "before the clock went back: ok"

# A's clock goes back an hour; A reads on, changes the setting and the
# title and marks the book finished.
export DEVICE_FAKETIME=-3600
device A "$(place 8 0.6)" 'update_setting {"key":"import.text_heading_regex","value":"^Part two"}' \
  "update_metadata {\"bookUuid\":\"$book\",\"newMeta\":{\"title\":\"Harbour Lights Again\"}}" \
  "set_book_finished_state {\"bookUuid\":\"$book\",\"isFinished\":true}" >/dev/null
after='0.3,0.6|^Part two|Harbour Lights Again|1'
shows A "$after" || fail "A does not show its own changes: $(shown_state A)"
(($(sql A "SELECT last_read_at FROM book_reading_positions WHERE book_uuid = '$book' AND last_percentage = 0.6") < $(date +%s) - 3000)) ||
  fail "A's clock is not behind"
# What A changed stays on both devices, and sync settles with A's clock
# still back.
expect_kept_and_settled -3600 "$after"
echo "PASS"
