#!/usr/bin/env bash
# A book's file on the server left damaged (cut short by an upload the
# server kept, emptied, other bytes of the same length from a disk fault,
# gone after a hand copy) heals by itself: the other device's download
# finds the object is not the book its record describes, says so and asks
# for it again; the device that holds the book whole sends it again on its
# next run, and the other device then gets the book whole, with no error
# left, nothing lost and no conflict recorded. Before, the holder never
# sent the book again and every other device failed to get it for good.
# Needs root for the mount namespace; skipped (77) otherwise.
#   damaged_book_object_e2e_test.sh BQ_INVOKE
set -euo pipefail
BQ="$1"
source "$(dirname "${BASH_SOURCE[0]}")/sync_devices.sh"

start_server lighttpd
connect_webdav A B

# One book for each way the object is damaged: "damage PATH" does it.
cut_short() { truncate -s "$(($(stat -c %s "$1") / 2))" "$1"; }
other_bytes() { printf 'XXXXXXXXXXXXXXXX' | dd of="$1" bs=1 seek=200 conv=notrunc status=none; }
gone() { rm -f "$1"; }
emptied() { : >"$1"; }
cases=(
  "Cut Harbour|cut_short"
  "Empty Harbour|emptied"
  "Flipped Harbour|other_bytes"
  "Gone Harbour|gone"
)
declare -A book sha object
for entry in "${cases[@]}"; do
  title="${entry%%|*}"
  book[$title]="$(import_text_book A "$title" 400)"
done
wait_for_import_scan A
run_until_completed A >/dev/null
root="$WORK/server-lighttpd/root"
for entry in "${cases[@]}"; do
  title="${entry%%|*}" damage="${entry##*|}"
  sha[$title]="$(sql A "SELECT sha256 FROM cloud_book_files WHERE book_uuid = '${book[$title]}' AND status = 'uploaded'")"
  [[ -n "${sha[$title]}" ]] || fail "$title: A did not upload the book"
  object[$title]="$(find "$root" -type f -name "${sha[$title]}" -path '*/objects/books/*')"
  [[ -f "${object[$title]}" ]] || fail "$title: no object on the server"
  "$damage" "${object[$title]}"
done

# B's first run meets the damage: it says the books did not come and asks
# for them again.
out="$(device B "$intent_manual" "$run_due")"
echo "B meets the damage: $(reply_value "$out" 1 '(r["completion"], r["user_message_en"])')"
[[ "$(reply_value "$out" 1 'r["completion"]')" != completed ]] || fail "B's run hid the damage: $out"
for entry in "${cases[@]}"; do
  title="${entry%%|*}"
  [[ "$(sql B "SELECT status FROM cloud_book_buffer WHERE book_uuid = '${book[$title]}'")" == failed ]] ||
    fail "$title: B's download did not fail: $(sql B "SELECT * FROM cloud_book_buffer WHERE book_uuid = '${book[$title]}'")"
  [[ -n "$(find "$root" -type f -path "*/v3/repairs/books/${sha[$title]}")" ]] ||
    fail "$title: B left no request to send the book again"
done

# A's next run sends the books again and clears the requests.
run_until_completed A >/dev/null
for entry in "${cases[@]}"; do
  title="${entry%%|*}"
  [[ "$(sha256sum <"${object[$title]}" | cut -d' ' -f1)" == "${sha[$title]}" ]] ||
    fail "$title: the object on the server is still damaged"
done
[[ -z "$(find "$root" -path '*/repairs/books/*' -type f)" ]] ||
  fail "requests left: $(find "$root" -path '*/repairs/books/*' -type f)"

# B gets every book whole within a few runs, each after the retry time the
# one before named.
whole() {
  local entry title path
  for entry in "${cases[@]}"; do
    title="${entry%%|*}"
    path="$(sql B "SELECT path FROM books WHERE uuid = '${book[$title]}'")"
    [[ -n "$path" && -f "$WORK/B/data/$path" ]] || return 1
    [[ "$(sha256sum <"$WORK/B/data/$path" | cut -d' ' -f1)" == "${sha[$title]}" ]] || return 1
  done
}
retry_at=""
for _ in 1 2 3 4 5 6; do
  whole && break
  while [[ -n "$retry_at" ]] && (($(date +%s) <= retry_at)); do sleep 0.2; done
  out="$(BQ_WAIT=1 device B "$intent_manual" "$run_due")"
  retry_at="$(reply_value "$out" 1 'r.get("next_retry_at") or "" if isinstance(r, dict) else ""')"
done
whole || fail "B never got the books whole; last run: $out"

# Both devices settle with no error, nothing lost and no conflict.
for name in A B; do
  out="$(run_until_completed "$name")"
  [[ "$(reply_value "$out" 0 'r["user_error_code"]')" == None ]] || fail "$name still shows an error: $out"
  [[ "$(sql "$name" "SELECT count(*) FROM books WHERE title LIKE '% Harbour'")" == "${#cases[@]}" ]] ||
    fail "$name holds $(sql "$name" "SELECT group_concat(title) FROM books")"
  [[ "$(sql "$name" "SELECT count(*) FROM cloud_sync_conflicts WHERE status = 'open'")" == 0 ]] ||
    fail "$name recorded a conflict: $(sql "$name" "SELECT * FROM cloud_sync_conflicts WHERE status = 'open'")"
  [[ "$(sql "$name" "SELECT count(*) FROM cloud_book_buffer WHERE status != 'done'")" == 0 ]] ||
    fail "$name still waits for a download: $(sql "$name" "SELECT * FROM cloud_book_buffer WHERE status != 'done'")"
done
for entry in "${cases[@]}"; do
  title="${entry%%|*}"
  path="$(sql A "SELECT path FROM books WHERE uuid = '${book[$title]}'")"
  [[ "$(sha256sum <"$WORK/A/data/$path" | cut -d' ' -f1)" == "${sha[$title]}" ]] || fail "$title: A's file changed"
done
echo "each damaged book was sent again and reached B whole"
