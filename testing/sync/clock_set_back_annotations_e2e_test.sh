#!/usr/bin/env bash
# Two devices on lighttpd WebDAV; A's clock is set back an hour after the
# two have synced (libfaketime). What A then changes of a book's highlight,
# its note, its bookmarks (one changed, one removed), its tags and its
# folder, and a second book A deletes, replace what came before on both
# devices, where the older values (the removed bookmark, the deleted book)
# came back from the account over them. And sync
# settles while A's clock stays back: more runs send nothing, ask for
# nothing to be sent again and leave nothing waiting.
# Needs root for the mount namespace; skipped (77) otherwise.
#   clock_set_back_annotations_e2e_test.sh BQ_INVOKE
set -euo pipefail
BQ="$1"
source "$(dirname "${BASH_SOURCE[0]}")/sync_devices.sh"
[[ -e "$FAKETIME_LIB" ]] || fail "libfaketime is not installed"

highlight() {
  echo "apply_book_highlight_appearance {\"bookUuid\":\"$book\",\"matchingCfiRanges\":[],\"payload\":{\"cfi_range\":\"epubcfi(/6/2!/4/2,/1:0,/1:9)\",\"text\":\"the keeper\",\"color\":\"$1\",\"source_type\":\"reader\"}}"
}
note() {
  echo "save_note_document {\"input\":{${note:+\"note_uuid\":\"$note\",}\"title\":\"Tide\",\"content\":\"<div>$1</div>\",\"note_type\":\"note_v2_rich_blocks\",\"related_book_uuid\":\"$book\",\"replace_blocks\":true,\"blocks\":[]}}"
}
bookmark() {
  echo "upsert_book_bookmark {\"bookUuid\":\"$book\",\"payload\":{\"cfi\":\"epubcfi(/6/2!/4/${2:-6})\",\"chapter_label\":\"$1\",\"percentage\":30}}"
}
# What device $1 shows: the highlight's colour, the note, the bookmark, the
# book's tags, its folder's name and the books held.
shown_state() {
  sql "$1" "SELECT (SELECT group_concat(color) FROM book_highlights WHERE book_uuid = '$book' AND deleted_at IS NULL),
    (SELECT group_concat(content) FROM notes WHERE related_book_uuid = '$book' AND deleted_at IS NULL),
    (SELECT group_concat(chapter_label) FROM (SELECT chapter_label FROM book_bookmarks WHERE book_uuid = '$book' AND deleted_at IS NULL ORDER BY chapter_label)),
    (SELECT group_concat(name) FROM (SELECT name FROM book_tags WHERE book_uuid = '$book' AND deleted_at IS NULL ORDER BY name)),
    (SELECT f.name FROM book_folder_memberships m JOIN book_folders f ON f.uuid = m.folder_uuid
      WHERE m.book_uuid = '$book' AND m.deleted_at IS NULL AND f.deleted_at IS NULL),
    (SELECT group_concat(title) FROM (SELECT title FROM books ORDER BY title))"
}
shows() { [[ "$(shown_state "$1")" == "$2" ]]; }

start_server lighttpd
book="$(import_text_book A "Harbour Lights" 40)"
gone="$(import_text_book A "Breakwater" 20)"
connect_webdav A B
wait_for_import_scan A
out="$(device A "$(highlight yellow)" "$(note 'high water at six')" "$(bookmark 'the stair')" \
  "$(bookmark 'the gallery' 10)" "add_book_tag {\"bookUuid\":\"$book\",\"name\":\"sea\"}" 'create_book_folder {"name":"Shelf"}')"
note="$(reply_value "$out" 1 'r["note"]["uuid"]')"
folder="$(reply_value "$out" 5 'r["uuid"]')"
device A "move_book_to_folder {\"bookUuid\":\"$book\",\"folderUuid\":\"$folder\"}" >/dev/null
before='yellow|<div>high water at six</div>|the gallery,the stair|sea|Shelf|Breakwater,Harbour Lights'
shows A "$before" || fail "A does not show its annotations: $(shown_state A)"
# The records go out a few seconds after the changes, as a later run does.
changed_at="$(sql A "SELECT max(updated_at) FROM book_folder_memberships")"
while (($(date +%s) <= changed_at + 2)); do sleep 0.2; done
expect_settled A "before"
BQ_WAIT=1 run_until B "shows B '$before'" "before"
expect_settled B "before"
echo "before the clock went back: ok"

# A's clock goes back an hour; A changes the highlight's colour, the note,
# a bookmark, removes the other, changes the tags and the folder's name, and
# deletes the other book.
export DEVICE_FAKETIME=-3600
device A "$(highlight green)" "$(note 'high water at seven')" "$(bookmark 'the lamp room')" \
  "delete_book_bookmark {\"bookUuid\":\"$book\",\"cfi\":\"epubcfi(/6/2!/4/10)\"}" \
  "add_book_tag {\"bookUuid\":\"$book\",\"name\":\"lights\"}" \
  "remove_book_tag {\"bookUuid\":\"$book\",\"name\":\"sea\"}" \
  "rename_book_folder {\"folderUuid\":\"$folder\",\"name\":\"Quay shelf\"}" \
  "delete_book {\"bookUuid\":\"$gone\"}" >/dev/null
after='green|<div>high water at seven</div>|the lamp room|lights|Quay shelf|Harbour Lights'
shows A "$after" || fail "A does not show its own changes: $(shown_state A)"
# What A changed stays on both devices, and sync settles with A's clock
# still back.
expect_kept_and_settled -3600 "$after"
echo "PASS"
