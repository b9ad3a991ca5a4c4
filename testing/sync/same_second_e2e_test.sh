#!/usr/bin/env bash
# Two devices rename one folder in the same second, neither holding the
# other's name, through lighttpd: the log keeps one of the two versions,
# and both devices end with that one and complete their runs, the device
# whose name did not stay keeping it as an open conflict. Both devices'
# clocks are set to one second for the renames (libfaketime), and the two
# rounds swap which device gives the name that sorts first, so that in one
# of them the log's choice and the names' order disagree. Then A sets two
# reading places of one book in one second, sending each before the next:
# the log keeps one of them, and both devices end with that one, A keeping
# the other as an open conflict.
# Needs root for the mount namespace; skipped (77) otherwise.
set -euo pipefail
BQ="$1"
source "$(dirname "${BASH_SOURCE[0]}")/sync_devices.sh"
[[ -e "$FAKETIME_LIB" ]] || fail "libfaketime is not installed"

folder_row() { sql "$1" "SELECT name || '/' || updated_at FROM book_folders WHERE uuid = '$folder'"; }
# The versions of the folder of second $1 sent to the server.
sent_versions() {
  python3 - "$WORK/server-lighttpd/root" "$folder" "$1" <<'PY'
import json, pathlib, sys
root, folder, second = sys.argv[1], sys.argv[2], int(sys.argv[3])
found = []
def visit(value):
    if isinstance(value, dict):
        if value.get("uuid") == folder and value.get("updated_at") == second and "name" in value:
            found.append(value["name"])
        for v in value.values():
            visit(v)
    elif isinstance(value, list):
        for v in value:
            visit(v)
for path in pathlib.Path(root).rglob("transactions/*/*.json"):
    visit(json.loads(path.read_text()))
print(" ".join(sorted(found)))
PY
}
kept_name() {
  sql "$1" "SELECT group_concat(json_extract(local_snapshot_json, '\$.name'), ' ') FROM cloud_sync_conflicts WHERE status = 'open' AND entity_uuid = '$folder'"
}

start_server lighttpd
connect_webdav A B
out="$(device A 'create_book_folder {"name":"Shelf"}')"
folder="$(reply_value "$out" 0 'r["uuid"]')"
run_until_completed A >/dev/null
run_until_completed B >/dev/null
[[ "$(sql B "SELECT name FROM book_folders WHERE uuid = '$folder'")" == Shelf ]] ||
  fail "B did not receive the folder"

round() {
  local a_name="$1" b_name="$2" base at
  base="$(sql A "SELECT updated_at FROM book_folders WHERE uuid = '$folder'")"
  at="$(($(date +%s) > base ? $(date +%s) : base))"
  at="$(date -u -d "@$((at + 30))" '+%Y-%m-%d %H:%M:%S')"
  # Both clocks start at the same second for the renames.
  DEVICE_FAKETIME="@$at" device A "$(rename_folder "$a_name")" >/dev/null
  DEVICE_FAKETIME="@$at" device B "$(rename_folder "$b_name")" >/dev/null
  [[ "$(folder_row A | cut -d/ -f2)" == "$(folder_row B | cut -d/ -f2)" ]] ||
    fail "the renames are not of one second: $(folder_row A), $(folder_row B)"
  # A sends first; B receives A's with its own unsent, then sends its own;
  # then each runs until it completes, twice, so that each receives what
  # the log kept after the other's last run.
  local name
  for name in A B A B A B; do run_until_completed "$name" >/dev/null; done
  [[ "$(folder_row A)" == "$(folder_row B)" ]] ||
    fail "the devices differ: A $(folder_row A), B $(folder_row B)"
  local kept
  kept="$(folder_row A | cut -d/ -f1)"
  local lost="$a_name"
  [[ "$kept" == "$a_name" ]] && lost="$b_name"
  [[ "$kept" == "$a_name" || "$kept" == "$b_name" ]] || fail "neither name stayed: $kept"
  local maker=A
  [[ "$lost" == "$b_name" ]] && maker=B
  [[ " $(kept_name "$maker") " == *" $lost "* ]] ||
    fail "$maker does not keep $lost: $(kept_name "$maker")"
  # Each device sent its own version once: the one whose version the log
  # did not keep took the other instead of sending its own again.
  local second sent
  second="$(folder_row A | cut -d/ -f2)"
  sent="$(sent_versions "$second")"
  [[ "$sent" == "$(printf '%s\n' "$a_name" "$b_name" | sort | tr '\n' ' ' | sed 's/ $//')" ]] ||
    fail "the versions of one second sent: $sent"
  echo "A $a_name, B $b_name in one second: both hold $kept, $maker keeps $lost as a conflict; sent: $sent"
}
round Alder Yew
round Yarrow Aspen

# A reading place is A's alone to change, but A may set two in one second.
make_text_epub "$WORK/quay.epub" "Quay Places" 40
BQ_WAIT=1 device A "import_and_process_books {\"filePaths\":[\"$WORK/quay.epub\"]}" >/dev/null
book="$(sql A "SELECT uuid FROM books")"
[[ -n "$book" ]] || fail "A did not import the book"
# A run sends the book once its import is done with it; on a loaded machine
# the book may still be in hand at the first run after the import's own.
for _ in 1 2 3 4 5; do
  wait_for_import_scan A
  run_until_completed A >/dev/null
  [[ "$(sql A "SELECT status FROM cloud_book_files WHERE book_uuid = '$book'")" == uploaded ]] && break
done
[[ "$(sql A "SELECT status FROM cloud_book_files WHERE book_uuid = '$book'")" == uploaded ]] ||
  fail "A did not send the book: $(sql A "SELECT status, last_error FROM cloud_book_files WHERE book_uuid = '$book'")"
run_until_completed B >/dev/null
[[ "$(sql B "SELECT count(*) FROM books WHERE uuid = '$book'")" == 1 ]] || fail "B did not receive the book"
place() {
  echo "record_book_reading_location {\"bookUuid\":\"$book\",\"location\":{\"cfi\":\"$1\",\"href\":null,\"chapter_label\":\"One\",\"percentage\":$2}}"
}
a_device="$(sql A "SELECT value FROM cloud_sync_state WHERE key = 'cloud.sync.device_uuid'")"
place_row() {
  sql "$1" "SELECT last_cfi || '|' || updated_at || '|' || last_read_at FROM book_reading_positions WHERE book_uuid = '$book' AND device_uuid = '$a_device'"
}
first='epubcfi(/6/2!/4/16)' last='epubcfi(/6/2!/4/10)'
at="$(date -u -d "@$(($(date +%s) + 30))" '+%Y-%m-%d %H:%M:%S')"
DEVICE_FAKETIME="@$at" device A "$(place "$first" 0.8)" >/dev/null
run_until_completed A >/dev/null
run_until_completed B >/dev/null
DEVICE_FAKETIME="@$at" device A "$(place "$last" 0.5)" >/dev/null
[[ "$(place_row A | cut -d'|' -f2)" == "$(sql B "SELECT updated_at FROM book_reading_positions WHERE book_uuid = '$book' AND device_uuid = '$a_device'")" ]] ||
  fail "the places are not of one second: A $(place_row A)"
for name in A B A B; do run_until_completed "$name" >/dev/null; done
[[ "$(place_row A)" == "$(place_row B)" ]] || fail "the places differ: A $(place_row A), B $(place_row B)"
kept="$(place_row A | cut -d'|' -f1)"
[[ "$kept" == "$first" || "$kept" == "$last" ]] || fail "neither place stayed: $kept"
# The place A set last stays, or A keeps it beside the one the log kept.
if [[ "$kept" != "$last" ]]; then
  [[ "$(sql A "SELECT count(*) FROM cloud_sync_conflicts WHERE status = 'open' AND entity_type = 'reading_position' AND json_extract(local_snapshot_json, '\$.last_cfi') = '$last'")" -ge 1 ]] ||
    fail "A's last place $last is neither kept nor held as an open conflict"
fi
echo "A set two places in one second: both hold $kept"
echo "PASS"
