#!/usr/bin/env bash
# Two devices share a book with a highlight, bookmark, tag and folder
# through lighttpd; one deletes the highlight with the reader's delete, both
# run: the other loses the highlight, every run completes, and highlights,
# bookmarks, tags and folder renames go on in both directions. Then the log
# is given a highlight tombstone without its colour, as earlier writers made
# them: the next runs apply it, and a third device joining gets everything.
# Needs root for the mount namespace; skipped (77) otherwise.
set -euo pipefail
BQ="$1"
source "$(dirname "${BASH_SOURCE[0]}")/sync_devices.sh"

# One manual run of device $1 (BQ_WAIT as the caller sets it); prints its
# completion, and fails unless it is "completed" (with the run's reply).
run_completed() {
  local name="$1" out completion
  out="$(device "$name" "$intent_manual" "$run_due")"
  completion="$(reply_value "$out" 1 'r.get("completion") if isinstance(r, dict) else r')"
  echo "$name run: $completion"
  [[ "$completion" == completed ]] || fail "$name's run: $(reply_value "$out" 1 'r')"
}
# The live annotations of the book on device $1: highlight texts, bookmark
# labels, tag names and folder names, each sorted.
annotations() {
  sql "$1" "SELECT (SELECT coalesce(group_concat(text, ','), '-') FROM (SELECT text FROM book_highlights WHERE deleted_at IS NULL ORDER BY text)) || ' | ' ||
    (SELECT coalesce(group_concat(chapter_label, ','), '-') FROM (SELECT chapter_label FROM book_bookmarks WHERE deleted_at IS NULL ORDER BY chapter_label)) || ' | ' ||
    (SELECT coalesce(group_concat(name, ','), '-') FROM (SELECT name FROM book_tags WHERE deleted_at IS NULL ORDER BY name)) || ' | ' ||
    (SELECT coalesce(group_concat(name, ','), '-') FROM (SELECT name FROM book_folders WHERE deleted_at IS NULL ORDER BY name))"
}
highlight_call() {
  echo "apply_book_highlight_appearance {\"bookUuid\":\"$book\",\"matchingCfiRanges\":[],\"payload\":{\"cfi_range\":\"$2\",\"text\":\"$1\",\"color\":\"yellow\",\"source_type\":\"reader\"}}"
}
bookmark_call() {
  echo "upsert_book_bookmark {\"bookUuid\":\"$book\",\"payload\":{\"cfi\":\"$2\",\"chapter_label\":\"$1\",\"percentage\":20}}"
}
tag_call() { echo "add_book_tag {\"bookUuid\":\"$book\",\"name\":\"$1\"}"; }
folder_call() { echo "create_book_folder {\"name\":\"$1\"}"; }
highlight_uuid() { sql "$1" "SELECT uuid FROM book_highlights WHERE text = '$2'"; }
expect_same() {
  local want="$1" name
  shift
  for name in "$@"; do
    [[ "$(annotations "$name")" == "$want" ]] || fail "$name holds: $(annotations "$name"), not: $want"
  done
}

start_server lighttpd
connect_webdav A B

book="$({
  echo '# Harbour Lights'; echo
  for i in $(seq 40); do echo "The keeper climbed the stairs for the ${i}th time that night."; done
} | import_markdown_book A "Harbour Lights")"
out="$(device A "$(highlight_call 'first mark' 'epubcfi(/6/4!/4/2,/1:0,/1:9)')" \
  "$(bookmark_call 'page one' 'epubcfi(/6/4!/4/2)')" "$(tag_call Harbour)" "$(folder_call Shelf)")"
folder="$(reply_value "$out" 3 'r["uuid"]')"
device A "move_book_to_folder {\"bookUuid\":\"$book\",\"folderUuid\":\"$folder\"}" >/dev/null
# The import asks for a scan of the book files a few seconds on: the run
# waits until that is due, so that it takes the book along.
scan_at="$(sql A "SELECT coalesce(max(earliest_at), 0) FROM cloud_sync_intents WHERE status = 'pending' AND requires_scan = 1")"
while (($(date +%s) <= scan_at)); do sleep 1; done
run_completed A
BQ_WAIT=1 run_completed B
[[ "$(sql B "SELECT count(*) FROM books WHERE uuid = '$book'")" == 1 ]] || fail "the book did not reach B"
expect_same "first mark | page one | Harbour | Shelf" A B

# B deletes the highlight with the reader's delete; both run.
out="$(device B "delete_book_highlight_by_uuid {\"highlightUuid\":\"$(highlight_uuid B 'first mark')\"}")"
run_completed B
run_completed A
expect_same "- | page one | Harbour | Shelf" A B
# Each device's own tombstone came back to it without a conflict.
for name in A B; do
  [[ "$(sql "$name" "SELECT count(*) FROM cloud_sync_conflicts WHERE entity_type = 'highlight'")" == 0 ]] ||
    fail "$name recorded conflicts: $(sql "$name" "SELECT entity_type, policy FROM cloud_sync_conflicts")"
done

# Highlights, bookmarks, tags and a folder rename go on both ways.
device A "$(highlight_call 'second mark' 'epubcfi(/6/4!/4/4,/1:0,/1:9)')" \
  "$(bookmark_call 'page two' 'epubcfi(/6/4!/4/4)')" "$(tag_call Lights)" \
  "rename_book_folder {\"folderUuid\":\"$folder\",\"name\":\"Quay shelf\"}" >/dev/null
run_completed A
device B "$(highlight_call 'third mark' 'epubcfi(/6/4!/4/6,/1:0,/1:9)')" \
  "$(bookmark_call 'page three' 'epubcfi(/6/4!/4/6)')" "$(tag_call Night)" >/dev/null
run_completed B
run_completed A
expect_same "second mark,third mark | page one,page three,page two | Harbour,Lights,Night | Quay shelf" A B

# The log as earlier writers left it: a highlight tombstone whose colour was
# emptied. A deletion on B of a highlight whose stored colour is empty makes
# the writer publish exactly that.
sql B "UPDATE book_highlights SET color = '' WHERE text = 'second mark'"
device B "delete_book_highlight_by_uuid {\"highlightUuid\":\"$(highlight_uuid B 'second mark')\"}" \
  "$(bookmark_call 'page four' 'epubcfi(/6/4!/4/8)')" "$(tag_call Tide)" >/dev/null
run_completed B
grep -rlq '"color":""' "$WORK/server-lighttpd/root/Brindlequay/v3/transactions" ||
  fail "the log holds no highlight tombstone without its colour"
run_completed A
expect_same "third mark | page four,page one,page three,page two | Harbour,Lights,Night,Tide | Quay shelf" A B

# A third device joining the account gets all of it, and the server's
# counts that it shows hold the live highlight.
connect_webdav C
BQ_WAIT=1 run_completed C
expect_same "third mark | page four,page one,page three,page two | Harbour,Lights,Night,Tide | Quay shelf" C
out="$(device C 'get_cloud_sync_remote_overview {"input":{}}')"
[[ "$(reply_value "$out" 0 '(r["book_count"], r["highlight_count"])')" == "(1, 1)" ]] ||
  fail "C's Sync page shows the server holding: $out"
echo PASS
