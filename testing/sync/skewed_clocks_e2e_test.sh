#!/usr/bin/env bash
# Three devices share a note and a folder through lighttpd; B's clock runs
# ten minutes ahead and C's ten minutes behind (libfaketime). A change made
# on a device that had received the other's stays on every device whatever
# the clocks: A's edit of the note after B's, C's rename of the folder after
# A's. Two changes made before either device had received the other's end
# with one version on every device and the other kept as an open conflict
# on the device that met both; so does an edit made on a version that was
# not the latest (on one of two such changes, or on a text its writer saved
# again since), on the device that made it. A book's deletion unlinks its
# note on every device at the deletion's time, so that an edit after it
# stays; a highlight the deleting device did not hold keeps the book
# whatever the clocks.
# Needs root for the mount namespace; skipped (77) otherwise.
set -euo pipefail
BQ="$1"
source "$(dirname "${BASH_SOURCE[0]}")/sync_devices.sh"
[[ -e "$FAKETIME_LIB" ]] || fail "libfaketime is not installed"

# B's clock runs ten minutes ahead, C's ten minutes behind, in every step.
declare -A skew=([B]=+600 [C]=-600)
on() {
  local name="$1"
  shift
  DEVICE_FAKETIME="${skew[$name]:-}" device "$name" "$@"
}

# Runs every named device once, in order.
runs() {
  local name
  for name in "$@"; do
    DEVICE_FAKETIME="${skew[$name]:-}" run_until_completed "$name" "${skew[$name]:-0}" >/dev/null
  done
}
# The open conflicts of the note and the folder on device $1, as
# policy:entity type, one a line.
conflicts() {
  sql "$1" "SELECT policy || ':' || entity_type FROM cloud_sync_conflicts WHERE status = 'open' AND entity_uuid IN ('$note', '$folder') ORDER BY entity_type"
}
expect_everywhere() {
  local name
  for name in A B C; do
    [[ "$(note_text "$name")" == "<div>$1</div>" ]] || fail "$3: $name holds the note $(note_text "$name"), not $1"
    [[ "$(folder_name "$name")" == "$2" ]] || fail "$3: $name holds the folder $(folder_name "$name"), not $2"
  done
}

start_server lighttpd
connect_webdav A B C
out="$(on A "$(save_tide_note '' 'high water at six')" 'create_book_folder {"name":"Shelf"}')"
note="$(reply_value "$out" 0 'r["note"]["uuid"]')"
folder="$(reply_value "$out" 1 'r["uuid"]')"
runs A B C
expect_everywhere 'high water at six' Shelf "shared"

# B (ten minutes ahead) edits the note and sends it; A receives it and,
# seconds later by the true time, edits it again. A renames the folder and
# sends it; C (ten minutes behind) receives it and renames it again.
on B "$(save_tide_note "$note" 'high water at seven')" >/dev/null
(($(sql B "SELECT updated_at FROM notes WHERE uuid = '$note'") > $(date +%s) + 500)) ||
  fail "B's clock is not ahead"
runs B A
on A "$(save_tide_note "$note" 'high water at eight')" "$(rename_folder Harbour)" >/dev/null
runs A C
on C "$(rename_folder Quay)" >/dev/null
runs C A B C
expect_everywhere 'high water at eight' Quay "the later change"
for name in A B C; do
  [[ -z "$(conflicts "$name")" ]] || fail "$name recorded a conflict: $(conflicts "$name")"
done
echo "later changes stay: A's note over B's (+600 s), C's (-600 s) folder over A's"

# Changes made before the other's was received, on a note and a folder that
# A made afresh: B edits the note, and then A edits it; A renames the
# folder, and then C renames it; nobody runs between them. By their times
# B's edit and A's rename are the later ones and stay everywhere; the
# device that made the other keeps it as an open conflict.
out="$(on A "$(save_tide_note '' 'slack water')" 'create_book_folder {"name":"Locker"}')"
note="$(reply_value "$out" 0 'r["note"]["uuid"]')"
folder="$(reply_value "$out" 1 'r["uuid"]')"
runs A B C
expect_everywhere 'slack water' Locker "shared afresh"
# C's rename is stamped a second after the version it replaces; A's comes
# once A's clock has passed that second, so that the two differ.
made="$(sql A "SELECT updated_at FROM book_folders WHERE uuid = '$folder'")"
while (($(date +%s) <= made + 1)); do sleep 0.2; done
on B "$(save_tide_note "$note" 'low water at noon')" >/dev/null
on A "$(save_tide_note "$note" 'low water at one')" "$(rename_folder Berth)" >/dev/null
on C "$(rename_folder Mooring)" >/dev/null
runs B A C B A C
expect_everywhere 'low water at noon' Berth "changes unknown to each other"
# The version that did not stay, as the device that made it keeps it.
kept() {
  sql "$1" "SELECT policy || ':' || json_extract(local_snapshot_json, '\$.$2') FROM cloud_sync_conflicts WHERE status = 'open' AND entity_uuid = '$3'"
}
[[ "$(kept A content "$note")" == "concurrent_change:<div>low water at one</div>" ]] ||
  fail "A does not keep its text: $(kept A content "$note")"
[[ "$(kept C name "$folder")" == "concurrent_change:Mooring" ]] ||
  fail "C does not keep its name: $(kept C name "$folder")"
for device in A B C; do echo "$device conflicts: $(conflicts "$device" | tr '\n' ' ')"; done
echo "changes unknown to each other: the later by time stays everywhere, the other is kept as a conflict"

# An edit made on a version that was not the note's latest: on A's edit,
# itself made beside B's (B ten minutes ahead), or on A's first save of a
# text that A saved again since under another title. C (ten minutes
# behind) sends its edit before it receives the later version; that
# version stays everywhere and C keeps its edit as an open conflict.
saved_again() {
  echo "save_note_document {\"input\":{\"note_uuid\":\"$note\",\"title\":\"Tide table, again\",\"content\":\"<div>$1</div>\",\"note_type\":\"note_v2_rich_blocks\",\"replace_blocks\":true,\"blocks\":[]}}"
}
for shape in "beside B's" "saved again"; do
  out="$(on A "$(save_tide_note '' "fresh, $shape")")"
  note="$(reply_value "$out" 0 'r["note"]["uuid"]')"
  runs A B C
  if [[ "$shape" == "beside B's" ]]; then
    on B "$(save_tide_note "$note" 'neap tide')" >/dev/null
    on A "$(save_tide_note "$note" 'spring tide')" >/dev/null
    runs A C
    stays='neap tide'
  else
    on A "$(save_tide_note "$note" 'ebb tide')" >/dev/null
    runs A C
    # A's second save comes once A's clock has passed the second after its
    # first, where C's edit of the first is stamped.
    made="$(sql A "SELECT updated_at FROM notes WHERE uuid = '$note'")"
    while (($(date +%s) <= made + 1)); do sleep 0.2; done
    on A "$(saved_again 'ebb tide')" >/dev/null
    runs A
    stays='ebb tide'
  fi
  on C "$(save_tide_note "$note" "flood tide, $shape")" >/dev/null
  runs C B A C B A C
  for name in A B C; do
    [[ "$(note_text "$name")" == "<div>$stays</div>" ]] ||
      fail "$shape: $name holds the note $(note_text "$name"), not $stays"
  done
  [[ "$(kept C content "$note")" == "concurrent_change:<div>flood tide, $shape</div>" ]] ||
    fail "$shape: C does not keep its edit: $(kept C content "$note")"
done
echo "an edit made on a version that was not the latest is kept as a conflict on its device"

# A note about a book that A deletes. Each device that applies the deletion
# unlinks the note at the deletion's time, as A did, whatever its own clock
# says: B's unlink (ten minutes ahead) is A's to the second, and A's edit of
# the note after the deletion, made before A received B's unlink, stays on
# every device without a conflict.
book="$(import_text_book A "Tide Tables" 20)"
out="$(on A "save_note_document {\"input\":{\"title\":\"Tide table\",\"content\":\"<div>on the tables</div>\",\"note_type\":\"note_v2_rich_blocks\",\"related_book_uuid\":\"$book\",\"replace_blocks\":true,\"blocks\":[]}}")"
note="$(reply_value "$out" 0 'r["note"]["uuid"]')"
wait_for_import_scan A
runs A B C
linked() { sql "$1" "SELECT coalesce(related_book_uuid, '-') || ' ' || content FROM notes WHERE uuid = '$note'"; }
for name in A B C; do
  [[ "$(linked "$name")" == "$book <div>on the tables</div>" ]] || fail "$name holds the book's note as $(linked "$name")"
done
on A "delete_book {\"bookUuid\":\"$book\"}" >/dev/null
runs A B
unlinked_at() { sql "$1" "SELECT updated_at FROM notes WHERE uuid = '$note' AND related_book_uuid IS NULL"; }
[[ -n "$(unlinked_at A)" && "$(unlinked_at B)" == "$(unlinked_at A)" ]] ||
  fail "B unlinked the note at $(unlinked_at B), A at $(unlinked_at A)"
on A "$(save_tide_note "$note" 'the book went to the library')" >/dev/null
runs A B C A B C
note_conflicts() {
  sql "$1" "SELECT count(*) FROM cloud_sync_conflicts WHERE status = 'open' AND entity_uuid = '$note'"
}
for name in A B C; do
  [[ "$(linked "$name")" == "- <div>the book went to the library</div>" ]] ||
    fail "the edit after the deletion: $name holds $(linked "$name")"
  [[ "$(note_conflicts "$name")" == 0 ]] || fail "$name keeps a conflict of the book's note"
done
echo "a book's deletion unlinks its note at the deletion's time on B (+600 s) too; A's later edit stays"

# A deletes a book with a highlight; C (ten minutes behind), not yet told,
# highlights it again and sends the highlight before A's run sends the
# deletion. C's highlight is stamped before the deletion by C's clock, yet
# A did not hold it when its user deleted the book: A's deletion takes only
# the highlight A held, and C keeps the book with its own, which comes back
# to A and B.
highlight() {
  echo "apply_book_highlight_appearance {\"bookUuid\":\"$book\",\"matchingCfiRanges\":[],\"payload\":{\"cfi_range\":\"$2\",\"text\":\"$1\",\"color\":\"yellow\",\"source_type\":\"reader\"}}"
}
# The book on device $1 as "books: N | highlight texts, sorted".
holding() {
  sql "$1" "SELECT (SELECT count(*) FROM books WHERE uuid = '$book') || ' | ' || (SELECT coalesce(group_concat(text, ','), '-') FROM (SELECT text FROM book_highlights WHERE book_uuid = '$book' AND deleted_at IS NULL ORDER BY text))"
}
book="$(import_text_book A "Harbour Lights" 30)"
on A "$(highlight 'first mark' 'epubcfi(/6/4!/4/2,/1:0,/1:9)')" >/dev/null
wait_for_import_scan A
runs A B C
for name in A B C; do
  [[ "$(holding "$name")" == "1 | first mark" ]] || fail "$name holds $(holding "$name") before the deletion"
done
on A "delete_book {\"bookUuid\":\"$book\"}" >/dev/null
on C "$(highlight 'later mark' 'epubcfi(/6/4!/4/4,/1:0,/1:9)')" >/dev/null
runs C A C
[[ "$(holding C)" == "1 | later mark" ]] || fail "C holds $(holding C) after the deletion"
for _ in 1 2 3 4 5; do
  [[ "$(holding A)" == "1 | later mark" && "$(holding B)" == "1 | later mark" ]] && break
  runs B A C
done
for name in A B; do
  [[ "$(holding "$name")" == "1 | later mark" ]] || fail "$name holds $(holding "$name") after C kept the book"
done
echo "a highlight sent from C (-600 s) before A's deletion arrived keeps the book on A, B and C"
echo "PASS"
