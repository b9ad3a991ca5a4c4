#!/usr/bin/env bash
# Three devices on one lighttpd account, each doing seeded random user
# actions on a shared book (highlights, bookmarks, tags, folders and notes
# made, changed and deleted), each action followed by a sync run, one run in
# four killed (kill -9) part-way. After the actions stop, rounds of runs:
# every device holds the same live annotations and every last run completed.
# The seed (SOAK_SEED, else the time) and the figures are printed;
# SOAK_ACTIONS sets the number of actions (default 24). Run by hand:
#   bash testing/sync/annotation_soak_e2e_test.sh build/tools/bq-invoke
# The suite runs the wider soak of every kind of record (sync_soak_e2e).
# Needs root for the mount namespace; skipped (77) otherwise.
set -euo pipefail
BQ="$1"
source "$(dirname "${BASH_SOURCE[0]}")/sync_devices.sh"
SEED="${SOAK_SEED:-$(date +%s)}"
ACTIONS="${SOAK_ACTIONS:-24}"
echo "seed $SEED, $ACTIONS actions"
RANDOM="$SEED"

# A manual run of device $1; prints its completion.
run_once() {
  local out
  out="$(device "$1" "$intent_manual" "$run_due")"
  reply_value "$out" 1 'r.get("completion") if isinstance(r, dict) else r'
}
# A run of device $1 killed once the server has logged $2 more requests than
# before it started, or left to end when it ends first.
kills=0
run_killed() {
  local name="$1" requests="$2" log="$WORK/server-lighttpd/access.log" before
  before="$(wc -l <"$log")"
  run_once "$name" >/dev/null 2>&1 &
  local runner=$!
  while kill -0 "$runner" 2>/dev/null; do
    if (($(wc -l <"$log") >= before + requests)) && [[ -s "$WORK/$name/bq.pid" ]]; then
      kill -9 "$(cat "$WORK/$name/bq.pid")" 2>/dev/null && kills=$((kills + 1))
      break
    fi
    sleep 0.05
  done
  wait "$runner" 2>/dev/null || true
}
# The live annotations of device $1, one line per row, sorted.
state() {
  sql "$1" "SELECT 'h ' || uuid || ' ' || text || ' ' || color FROM book_highlights WHERE deleted_at IS NULL
    UNION ALL SELECT 'b ' || uuid || ' ' || coalesce(chapter_label, '') FROM book_bookmarks WHERE deleted_at IS NULL
    UNION ALL SELECT 't ' || uuid || ' ' || name FROM book_tags WHERE deleted_at IS NULL
    UNION ALL SELECT 'f ' || uuid || ' ' || name FROM book_folders WHERE deleted_at IS NULL
    UNION ALL SELECT 'n ' || uuid || ' ' || content FROM notes WHERE deleted_at IS NULL
    ORDER BY 1"
}
# One value of the query's rows on device $1, chosen by the seed; empty
# without rows.
pick() {
  local rows
  rows="$(sql "$1" "$2")"
  [[ -n "$rows" ]] || return 0
  sed -n "$((RANDOM % $(wc -l <<<"$rows") + 1))p" <<<"$rows"
}
colors=(yellow pink green blue '#82B1FF')

start_server lighttpd
connect_webdav A B C
book="$({
  echo '# Harbour Lights'; echo
  for i in $(seq 40); do echo "The keeper climbed the stairs for the ${i}th time that night."; done
} | import_markdown_book A "Harbour Lights")"
scan_at="$(sql A "SELECT coalesce(max(earliest_at), 0) FROM cloud_sync_intents WHERE status = 'pending' AND requires_scan = 1")"
while (($(date +%s) <= scan_at)); do sleep 1; done
run_once A >/dev/null
for name in B C; do
  BQ_WAIT=1 run_once "$name" >/dev/null
  [[ "$(sql "$name" "SELECT count(*) FROM books WHERE uuid = '$book'")" == 1 ]] || fail "the book did not reach $name"
done

declare -A done_actions=()
names=(A B C)
for ((i = 1; i <= ACTIONS; i++)); do
  name="${names[RANDOM % 3]}"
  n=$((RANDOM % 40 + 1))
  call=""
  case $((RANDOM % 10)) in
    0 | 1) kind=highlight
      call="apply_book_highlight_appearance {\"bookUuid\":\"$book\",\"matchingCfiRanges\":[],\"payload\":{\"cfi_range\":\"epubcfi(/6/4!/4/$((n * 2)),/1:0,/1:9)\",\"text\":\"mark $i\",\"color\":\"${colors[RANDOM % 5]}\",\"source_type\":\"reader\"}}" ;;
    2) kind=highlight_delete
      uuid="$(pick "$name" "SELECT uuid FROM book_highlights WHERE deleted_at IS NULL")"
      [[ -z "$uuid" ]] || call="delete_book_highlight_by_uuid {\"highlightUuid\":\"$uuid\"}" ;;
    3) kind=bookmark
      call="upsert_book_bookmark {\"bookUuid\":\"$book\",\"payload\":{\"cfi\":\"epubcfi(/6/4!/4/$((n * 2)))\",\"chapter_label\":\"place $i\",\"percentage\":$n}}" ;;
    4) kind=bookmark_delete
      cfi="$(pick "$name" "SELECT cfi FROM book_bookmarks WHERE deleted_at IS NULL")"
      [[ -z "$cfi" ]] || call="delete_book_bookmark {\"bookUuid\":\"$book\",\"cfi\":\"$cfi\"}" ;;
    5) kind=tag
      call="add_book_tag {\"bookUuid\":\"$book\",\"name\":\"Tag $((n % 6))\"}" ;;
    6) kind=tag_delete
      tag="$(pick "$name" "SELECT name FROM book_tags WHERE deleted_at IS NULL")"
      [[ -z "$tag" ]] || call="remove_book_tag {\"bookUuid\":\"$book\",\"name\":\"$tag\"}" ;;
    7) kind=folder
      folder="$(pick "$name" "SELECT uuid FROM book_folders WHERE deleted_at IS NULL")"
      if [[ -n "$folder" && $((RANDOM % 2)) == 0 ]]; then
        call="rename_book_folder {\"folderUuid\":\"$folder\",\"name\":\"Shelf $i\"}"
      else
        call="create_book_folder {\"name\":\"Shelf $i\"}"
      fi ;;
    8) kind=note
      note="$(pick "$name" "SELECT uuid FROM notes WHERE deleted_at IS NULL")"
      if [[ -n "$note" && $((RANDOM % 2)) == 0 ]]; then
        call="save_note_document {\"input\":{\"note_uuid\":\"$note\",\"title\":\"Note\",\"content\":\"<div>edited $i</div>\",\"note_type\":\"note_v2_rich_blocks\",\"related_book_uuid\":\"$book\",\"replace_blocks\":true,\"blocks\":[]}}"
      else
        call="save_note_document {\"input\":{\"title\":\"Note\",\"content\":\"<div>written $i</div>\",\"note_type\":\"note_v2_rich_blocks\",\"related_book_uuid\":\"$book\",\"replace_blocks\":true,\"blocks\":[]}}"
      fi ;;
    9) kind=note_delete
      note="$(pick "$name" "SELECT uuid FROM notes WHERE deleted_at IS NULL")"
      [[ -z "$note" ]] || call="delete_note {\"noteUuid\":\"$note\"}" ;;
  esac
  [[ -n "$call" ]] || continue
  out="$(device "$name" "$call")"
  [[ "$out" != *'"error"'* ]] || fail "seed $SEED, action $i on $name: $call: $out"
  done_actions[$kind]=$((${done_actions[$kind]:-0} + 1))
  if ((RANDOM % 4 == 0)); then
    run_killed "$name" $((RANDOM % 12 + 2))
  else
    run_once "$name" >/dev/null
  fi
done

# Rounds of runs until every run completes and the devices agree.
completed=""
for round in 1 2 3 4 5; do
  completed=""
  for name in A B C; do completed+="$(run_once "$name") "; done
  echo "round $round: $completed"
  [[ "$completed" == "completed completed completed " && "$(state A)" == "$(state B)" &&
     "$(state B)" == "$(state C)" ]] && break
done
for kind in "${!done_actions[@]}"; do echo "  $kind: ${done_actions[$kind]}"; done
echo "kills: $kills; live rows: $(state A | wc -l)"
if [[ "$completed" != "completed completed completed " ]]; then
  for name in A B C; do
    out="$(device "$name" "$intent_manual" "$run_due")"
    echo "$name: $(reply_value "$out" 1 '(r.get("completion"), r.get("deferred_reason"), r.get("user_message_en"))' 2>/dev/null)"
  done
  fail "seed $SEED: the last runs: $completed"
fi
for name in B C; do
  [[ "$(state A)" == "$(state "$name")" ]] ||
    fail "seed $SEED: A and $name differ: $(diff <(state A) <(state "$name") || true)"
done
for name in A B C; do
  [[ "$(sql "$name" "SELECT count(*) FROM cloud_sync_deferred_remote_records WHERE last_error IS NOT NULL")" == 0 ]] ||
    fail "seed $SEED: $name has records set aside: $(sql "$name" "SELECT entity_type, last_error FROM cloud_sync_deferred_remote_records")"
done
echo PASS
