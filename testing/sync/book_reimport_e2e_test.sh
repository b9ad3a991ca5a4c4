#!/usr/bin/env bash
# Three devices share a book through lighttpd. B deletes it and, before any
# run of B sends the deletion, imports the same file again and bookmarks it:
# the book stays on every device with the new bookmark, and every run
# completes with nothing left waiting. Before, B's run sent the deletion it
# no longer meant, every device (B included) lost the book and its new
# bookmark, and every run said "completed".
# Needs root for the mount namespace; skipped (77) otherwise.
set -euo pipefail
BQ="$1"
source "$(dirname "${BASH_SOURCE[0]}")/sync_devices.sh"

# Waits until device $1's pending intents are due (an import asks for its
# scan a few seconds on), then runs it; fails unless the run completed.
run_completed() {
  local name="$1" out completion due
  due="$(sql "$name" "SELECT coalesce(max(earliest_at), 0) FROM cloud_sync_intents WHERE status = 'pending'")"
  while (($(date +%s) <= due)); do sleep 0.2; done
  out="$(BQ_WAIT=1 device "$name" "$intent_manual" "$run_due")"
  completion="$(reply_value "$out" 1 'r.get("completion") if isinstance(r, dict) else r')"
  echo "$name run: $completion"
  [[ "$completion" == completed ]] || fail "$name's run: $(reply_value "$out" 1 'r')"
}
holds() {
  sql "$1" "SELECT (SELECT count(*) FROM books WHERE uuid = '$book') || '/' ||
    (SELECT coalesce(group_concat(chapter_label), '-') FROM book_bookmarks WHERE deleted_at IS NULL) || '/' ||
    (SELECT count(*) FROM cloud_sync_deferred_remote_records)"
}

start_server lighttpd
connect_webdav A B C
src="$WORK/books-src"
mkdir -p "$src"
{
  echo '# Harbour Log'; echo
  for i in $(seq 30); do echo "Line $i of the harbour log."; done
} >"$src/harbour.md"
pandoc "$src/harbour.md" --metadata title="Harbour Log" -o "$src/harbour.epub"
BQ_WAIT=1 device A "import_and_process_books {\"filePaths\":[\"$src/harbour.epub\"]}" >/dev/null
book="$(sql A "SELECT uuid FROM books")"
[[ -n "$book" ]] || fail "A did not import the book"
for name in A B C; do run_completed "$name"; done
[[ "$(holds C)" == "1/-/0" ]] || fail "C holds: $(holds C)"

device B "delete_book {\"bookUuid\":\"$book\"}" >/dev/null
BQ_WAIT=1 device B "import_and_process_books {\"filePaths\":[\"$src/harbour.epub\"]}" >/dev/null
device B "upsert_book_bookmark {\"bookUuid\":\"$book\",\"payload\":{\"cfi\":\"epubcfi(/6/2!/4/2)\",\"chapter_label\":\"back again\",\"percentage\":3}}" >/dev/null
for name in B A C B A C; do run_completed "$name"; done
for name in A B C; do
  [[ "$(holds "$name")" == "1/back again/0" ]] || fail "$name holds: $(holds "$name")"
done
echo PASS
