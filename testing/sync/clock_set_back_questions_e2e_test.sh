#!/usr/bin/env bash
# Two devices on lighttpd WebDAV; A's clock is set back an hour after the
# two have synced (libfaketime). What A then changes of a question asked of
# a book (the thread's title, a question added, one removed), the user font
# it removes and a book it read and deletes (its place read to, its
# reading sessions and its read-aloud progress, the last two after the
# account's record of the book went out) replace what came before on both
# devices, where the
# older versions (the old title, the removed question, the font) came back
# from the account over them, and the deleted book's reading records stayed
# live on the account. Sync settles while A's clock stays back: more runs
# send nothing, ask for nothing to be sent again and leave nothing waiting;
# and a third device joining then holds what A changed and nothing of the
# deleted book's reading.
# Needs root for the mount namespace; skipped (77) otherwise.
#   clock_set_back_questions_e2e_test.sh BQ_INVOKE
set -euo pipefail
BQ="$1"
source "$(dirname "${BASH_SOURCE[0]}")/sync_devices.sh"
[[ -e "$FAKETIME_LIB" ]] || fail "libfaketime is not installed"
FONT=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
[[ -e "$FONT" ]] || fail "DejaVu Sans is not installed"

ask() {
  echo "append_ask_book_message {\"threadUuid\":\"$thread\",\"input\":{\"message_uuid\":\"$1\",\"role\":\"user\",\"content\":\"$2\",\"payload_json\":\"\"}}"
}
title() {
  echo "update_ask_book_thread {\"threadUuid\":\"$thread\",\"input\":{\"title\":\"$1\",\"summary\":\"\",\"context_json\":\"{}\",\"related_book_uuid\":\"$book\"}}"
}
# What device $1 shows: the thread's title and its questions in order, the
# live fonts, the books held, and the reading records of the deleted book.
shown_state() {
  sql "$1" "SELECT (SELECT group_concat(title) FROM ask_book_threads WHERE deleted_at IS NULL),
    (SELECT group_concat(content, ',') FROM (SELECT content FROM ask_book_messages WHERE deleted_at IS NULL ORDER BY sort_order)),
    (SELECT count(*) FROM user_fonts WHERE deleted_at IS NULL),
    (SELECT group_concat(title) FROM (SELECT title FROM books ORDER BY title)),
    (SELECT count(*) FROM book_reading_session_slices WHERE book_uuid = '$read' AND deleted_at IS NULL)
      + (SELECT count(*) FROM book_reading_positions WHERE book_uuid = '$read' AND deleted_at IS NULL)
      + (SELECT count(*) FROM book_tts_progress WHERE book_uuid = '$read' AND deleted_at IS NULL)"
}
shows() { [[ "$(shown_state "$1")" == "$2" ]]; }

start_server lighttpd
book="$(import_text_book A "Harbour Lights" 40)"
read="$(import_text_book A "Breakwater" 20)"
connect_webdav A B
wait_for_import_scan A
out="$(device A "create_ask_book_thread {\"input\":{\"title\":\"Tides\",\"summary\":\"\",\"context_json\":\"{}\",\"related_book_uuid\":\"$book\"}}" \
  "import_user_fonts {\"paths\":[\"$FONT\"]}" "start_book_reading_session {\"bookUuid\":\"$read\"}" \
  "record_book_reading_location {\"bookUuid\":\"$read\",\"location\":{\"cfi\":\"epubcfi(/6/2!/4/2)\",\"href\":null,\"chapter_label\":\"One\",\"percentage\":0.4}}")"
thread="$(reply_value "$out" 0 'r["thread"]["uuid"]')"
device A "$(ask q1 'When is high water?')" "$(ask q2 'And low water?')" >/dev/null
before='Tides|When is high water?,And low water?|1|Breakwater,Harbour Lights|2'
shows A "$before" || fail "A does not show its thread, font and reading: $(shown_state A)"
expect_settled A "before"
BQ_WAIT=1 run_until B "shows B '$before'" "before"
expect_settled B "before"
# A reads the book on, and has it read aloud, once the account's record of
# it is older: its new place, session and read-aloud progress are then
# later than anything the record holds.
sent_at="$(date +%s)"
while (($(date +%s) <= sent_at + 1)); do sleep 0.2; done
device A "start_book_reading_session {\"bookUuid\":\"$read\"}" \
  "record_book_reading_location {\"bookUuid\":\"$read\",\"location\":{\"cfi\":\"epubcfi(/6/2!/4/8)\",\"href\":null,\"chapter_label\":\"One\",\"percentage\":0.6}}" \
  "save_book_tts_progress_command {\"bookUuid\":\"$read\",\"sectionIndex\":1,\"locator\":\"l1\",\"sentenceMark\":\"m1\"}" >/dev/null
before="${before%|2}|4"
expect_settled A "reading on"
run_until B "shows B '$before'" "reading on"
expect_settled B "reading on"
echo "before the clock went back: ok"

# A's clock goes back an hour; A renames the thread, asks again, removes
# the first question, removes the font and deletes the book it read.
export DEVICE_FAKETIME=-3600
font="$(sql A "SELECT uuid FROM user_fonts WHERE deleted_at IS NULL")"
device A "$(title 'Tide table')" "$(ask q3 'Spring tides?')" \
  'delete_ask_book_message {"messageUuid":"q1"}' "delete_user_font {\"id\":\"$font\"}" \
  "delete_book {\"bookUuid\":\"$read\"}" >/dev/null
after='Tide table|And low water?,Spring tides?|0|Harbour Lights|0'
shows A "$after" || fail "A does not show its own changes: $(shown_state A)"
# What A changed stays on both devices, and sync settles with A's clock
# still back.
expect_kept_and_settled -3600 "$after"

# A device joining now takes what A changed, and keeps nothing of the
# deleted book's reading waiting for the book.
connect_webdav C
run_until C "shows C '$after'" "joining"
expect_settled C "joining"
parked="$(sql C "SELECT group_concat(entity_type) FROM cloud_sync_deferred_remote_records")"
[[ -z "$parked" ]] || fail "the joining device holds records of the deleted book: $parked"
echo "PASS"
