#!/usr/bin/env bash
# Two devices on lighttpd WebDAV, A's clock an hour back (libfaketime), two
# books with a note and a question thread about each. A edits the note of
# a book that B then deletes; A deletes the other book, whose record on the
# account B changed last. On both devices the books are gone, their notes
# and threads stay with their text and questions but name no book, A's edit
# of the note stays, both devices unlinked each note and thread at the same
# second (the deleting device at the time its deletion carries, past the
# account's record of the book, where it took its own clock), and sync
# settles while A's clock stays back; a third device joining then holds
# the same and nothing comes back.
# Needs root for the mount namespace; skipped (77) otherwise.
#   clock_set_back_book_notes_e2e_test.sh BQ_INVOKE
set -euo pipefail
BQ="$1"
source "$(dirname "${BASH_SOURCE[0]}")/sync_devices.sh"
[[ -e "$FAKETIME_LIB" ]] || fail "libfaketime is not installed"

# The note titled $2 about the book $1 with the text $3, as the note $4 (a
# new one when empty); a thread titled $2 about the book $1; a question $2
# asked in the thread $1.
note_about() {
  echo "save_note_document {\"input\":{${4:+\"note_uuid\":\"$4\",}\"title\":\"$2\",\"content\":\"<div>$3</div>\",\"note_type\":\"note_v2_rich_blocks\",\"related_book_uuid\":\"$1\",\"replace_blocks\":true,\"blocks\":[]}}"
}
thread_about() {
  echo "create_ask_book_thread {\"input\":{\"title\":\"$2\",\"summary\":\"\",\"context_json\":\"{}\",\"related_book_uuid\":\"$1\"}}"
}
ask() {
  echo "append_ask_book_message {\"threadUuid\":\"$1\",\"input\":{\"message_uuid\":\"$3\",\"role\":\"user\",\"content\":\"$2\",\"payload_json\":\"\"}}"
}
# What device $1 shows: the books, each note's book and text, each
# thread's book and title, and the live questions.
shown_state() {
  sql "$1" "SELECT (SELECT group_concat(title) FROM (SELECT title FROM books ORDER BY title)),
    (SELECT group_concat(coalesce(related_book_uuid, '-') || ':' || content) FROM
      (SELECT * FROM notes WHERE deleted_at IS NULL ORDER BY title)),
    (SELECT group_concat(coalesce(related_book_uuid, '-') || ':' || title) FROM
      (SELECT * FROM ask_book_threads WHERE deleted_at IS NULL ORDER BY title)),
    (SELECT count(*) FROM ask_book_messages WHERE deleted_at IS NULL)"
}
shows() { [[ "$(shown_state "$1")" == "$2" ]]; }
# How many versions of each note and thread that name no book the
# account's log holds (records of the same time count once: each device
# that applies a deletion sends what it changed), in the order of their
# titles: one each when every device made the change the deleting device
# made, where one that stamped it otherwise sent a version of its own.
unlinked_versions() {
  python3 - "$WORK/server-lighttpd/root/Brindlequay/v3/transactions" <<'PY'
import collections, json, pathlib, sys
count, titles = collections.defaultdict(set), {}
def walk(x):
    if isinstance(x, dict):
        payload = x.get("payload")
        if (x.get("entity_type") in ("note", "ask_book_thread") and isinstance(payload, dict)
                and x.get("updated_at") and "related_book_uuid" in payload
                and payload["related_book_uuid"] is None):
            count[x["entity_uuid"]].add(x["updated_at"])
            titles[x["entity_uuid"]] = payload.get("title") or ""
        for v in x.values():
            walk(v)
    elif isinstance(x, list):
        for v in x:
            walk(v)
for path in pathlib.Path(sys.argv[1]).rglob("*.json"):
    walk(json.loads(path.read_text()))
print(",".join(str(len(count[u])) for u in sorted(count, key=lambda u: titles[u])))
PY
}
# When device $1 last changed each note and thread.
stamps() {
  sql "$1" "SELECT group_concat(updated_at) FROM (SELECT title, updated_at FROM notes
    UNION ALL SELECT title, updated_at FROM ask_book_threads ORDER BY title)"
}

start_server lighttpd
tide="$(import_text_book A "Harbour Lights" 40)"
shoal="$(import_text_book A "Breakwater" 20)"
connect_webdav A B
wait_for_import_scan A
out="$(device A "$(note_about "$tide" "Tide notes" "high water at six")" "$(thread_about "$tide" Tides)")"
note="$(reply_value "$out" 0 'r["note"]["uuid"]')"
thread="$(reply_value "$out" 1 'r["thread"]["uuid"]')"
device A "$(ask "$thread" 'When is high water?' q1)" >/dev/null
before="Breakwater,Harbour Lights|$tide:<div>high water at six</div>|$tide:Tides|1"
expect_settled A "before"
BQ_WAIT=1 run_until B "shows B '$before'" "before"
expect_settled B "before"
# B writes about the other book and then renames it: the account's record
# of the book is then later than its note and thread.
out="$(device B "$(note_about "$shoal" "Shoal notes" "low water at noon")" "$(thread_about "$shoal" Shallows)")"
shallows="$(reply_value "$out" 1 'r["thread"]["uuid"]')"
device B "$(ask "$shallows" 'Where is the bar?' q2)" >/dev/null
written_at="$(date +%s)"
while (($(date +%s) <= written_at + 1)); do sleep 0.2; done
device B "update_metadata {\"bookUuid\":\"$shoal\",\"newMeta\":{\"title\":\"Breakwater Again\"}}" >/dev/null
before="Breakwater Again,Harbour Lights|$shoal:<div>low water at noon</div>,$tide:<div>high water at six</div>|$shoal:Shallows,$tide:Tides|2"
expect_settled B "the other book"
run_until A "shows A '$before'" "the other book"
expect_settled A "the other book"
echo "before the clock went back: ok"

# A's clock goes back an hour; A edits the note of the first book, which B
# deletes once it holds the edit.
export DEVICE_FAKETIME=-3600
device A "$(note_about "$tide" "Tide notes" "high water at seven" "$note")" >/dev/null
DEVICE_FAKETIME=-3600 expect_settled A "the edit" -3600
unset DEVICE_FAKETIME
run_until B "[[ \$(sql B \"SELECT content FROM notes WHERE uuid = '$note'\") == '<div>high water at seven</div>' ]]" "the edit"
device B "delete_book {\"bookUuid\":\"$tide\"}" >/dev/null
expect_settled B "the first deletion"
# A, its clock still back, deletes the other book.
DEVICE_FAKETIME=-3600 device A "delete_book {\"bookUuid\":\"$shoal\"}" >/dev/null
after="|-:<div>low water at noon</div>,-:<div>high water at seven</div>|-:Shallows,-:Tides|2"
expect_kept_and_settled -3600 "$after"
[[ "$(stamps A)" == "$(stamps B)" ]] ||
  fail "the devices unlinked the notes and threads at other times: A $(stamps A), B $(stamps B)"
[[ "$(unlinked_versions)" == 1,1,1,1 ]] ||
  fail "a device unlinked a note or thread otherwise (versions of each, by title: $(unlinked_versions))"
echo "each unlink is the same on both devices: ok"

# A device joining now holds the same, and the books stay gone.
connect_webdav C
run_until C "shows C '$after'" "joining"
expect_settled C "joining"
DEVICE_FAKETIME=-3600 expect_settled A "after C joined" -3600
expect_settled B "after C joined"
for name in A B; do
  shows "$name" "$after" || fail "after C joined: $name shows $(shown_state "$name")"
done
echo "PASS"
