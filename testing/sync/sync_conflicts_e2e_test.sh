#!/usr/bin/env bash
# Two devices share a note and a folder through lighttpd and change both
# before either has received the other's change: the later changes (A's)
# stay everywhere and B keeps its own as open conflicts. B's conflict list
# tells both versions in words, where they were made and which B holds.
# B keeps its own note text, which goes out as a new change and reaches A;
# B keeps A's folder name, which B holds already, so that conflict is only
# closed. A settled conflict is refused the second time.
# Needs root for the mount namespace; skipped (77) otherwise.
set -euo pipefail
BQ="$1"
source "$(dirname "${BASH_SOURCE[0]}")/sync_devices.sh"

runs() {
  local name
  for name in "$@"; do run_until_completed "$name" >/dev/null; done
}
open_conflict() {
  sql "$1" "SELECT uuid FROM cloud_sync_conflicts WHERE status = 'open' AND entity_uuid = '$2'"
}
# Waits until the clock has passed the second after $1.
after_second() { while (($(date +%s) <= $1 + 1)); do sleep 0.2; done; }
expect_everywhere() {
  local name
  for name in A B; do
    [[ "$(note_text "$name")" == "<div>$1</div>" ]] || fail "$3: $name holds the note $(note_text "$name"), not $1"
    [[ "$(folder_name "$name")" == "$2" ]] || fail "$3: $name holds the folder $(folder_name "$name"), not $2"
  done
}

start_server lighttpd
connect_webdav A B
out="$(device A "$(save_tide_note '' 'high water at six')" 'create_book_folder {"name":"Shelf"}')"
note="$(reply_value "$out" 0 'r["note"]["uuid"]')"
folder="$(reply_value "$out" 1 'r["uuid"]')"
runs A B
expect_everywhere 'high water at six' Shelf "shared"
device B 'rename_cloud_sync_device {"deviceUuid":"'"$(sql B "SELECT value FROM settings WHERE key = 'cloud.sync.device_uuid'")"'","deviceName":"Galley"}' >/dev/null

# B changes both, then A a second later, neither having run in between.
after_second "$(sql A "SELECT max(updated_at) FROM book_folders")"
device B "$(save_tide_note "$note" 'high water at seven')" "$(rename_folder Quay)" >/dev/null
after_second "$(sql B "SELECT updated_at FROM notes WHERE uuid = '$note'")"
device A "$(save_tide_note "$note" 'high water at eight')" "$(rename_folder Harbour)" >/dev/null
runs B A B A
expect_everywhere 'high water at eight' Harbour "the later changes"
note_conflict="$(open_conflict B "$note")"
folder_conflict="$(open_conflict B "$folder")"
[[ -n "$note_conflict" && -n "$folder_conflict" ]] ||
  fail "B keeps no conflicts: $(sql B "SELECT entity_type, status FROM cloud_sync_conflicts")"

# What the page is given.
out="$(device B 'list_cloud_sync_conflicts {}')"
shown() {
  reply_value "$out" 0 "[(c['label'], c['differing'], c['this_device']['content']['$2'], c['this_device']['current'], c['other_device']['content']['$2'], c['other_device']['current'], c['other_device']['device_name'] is not None, c['resolvable']) for c in r['conflicts'] if c['uuid'] == '$1']"
}
[[ "$(shown "$note_conflict" text)" == "[('Tide table', ['text'], 'high water at seven', False, 'high water at eight', True, True, True)]" ]] ||
  fail "the note's conflict as listed: $(shown "$note_conflict" text)"
[[ "$(shown "$folder_conflict" name)" == "[('Harbour', ['name'], 'Quay', False, 'Harbour', True, True, True)]" ]] ||
  fail "the folder's conflict as listed: $(shown "$folder_conflict" name)"
# A device's own entry, whose versions differ by when it was last seen, is
# not the user's to choose.
[[ "$(reply_value "$out" 0 'sorted(c["entity_type"] for c in r["conflicts"])')" == "['book_folder', 'note']" ]] ||
  fail "B lists more: $out"
echo "B lists: $(shown "$note_conflict" text) $(shown "$folder_conflict" name)"

# B keeps its own text (a new change) and A's name (current already).
out="$(device B "resolve_cloud_sync_conflict {\"conflictUuid\":\"$note_conflict\",\"keep\":\"this_device\"}" \
  "resolve_cloud_sync_conflict {\"conflictUuid\":\"$folder_conflict\",\"keep\":\"other_device\"}")"
[[ "$(reply_value "$out" 0 'r["written"]') $(reply_value "$out" 1 'r["written"]')" == "True False" ]] ||
  fail "resolve: $out"
[[ -z "$(open_conflict B "$note")$(open_conflict B "$folder")" ]] || fail "B's conflicts stay open"
runs B A B
expect_everywhere 'high water at seven' Harbour "the kept versions"
[[ -z "$(open_conflict B "$note")$(open_conflict B "$folder")" ]] || fail "B's conflicts came back"
echo "kept versions everywhere: the note's text from B, the folder's name from A"

out="$(device B "resolve_cloud_sync_conflict {\"conflictUuid\":\"$note_conflict\",\"keep\":\"other_device\"}")"
[[ "$out" == *"sync conflict is already resolved"* ]] || fail "a settled conflict again: $out"
[[ "$(note_text B)" == "<div>high water at seven</div>" ]] || fail "a refused resolve wrote the note"
echo "PASS"
