#!/usr/bin/env bash
# End to end: a note with English and Chinese text and an excerpt of an
# imported book is saved through bq-invoke, found by search_notes and
# search_global, saved again unchanged (changed:false and no event), and
# deleted, after which nothing finds it. Then 10,000 notes written into the
# library are paged through the thoughts feed: newest first, each once.
#   notes_e2e_test.sh BQ_INVOKE
set -euo pipefail

BQ="$1"
command -v python3 >/dev/null || { echo "SKIP: python3 is missing"; exit 0; }

WORK="$(mktemp -d)"
trap '[[ -n "${KEEP:-}" ]] || rm -rf "$WORK"' EXIT
DATA="$WORK/data"
mkdir -p "$WORK/in"
printf '# Keeper\n\nEvery night the old lighthouse keeper climbed the stairs.\n' >"$WORK/in/Keeper.md"
"$BQ" --data-dir "$DATA" --wait import_and_process_books \
  "{\"filePaths\":[\"$WORK/in/Keeper.md\"]}" >"$WORK/import.txt" 2>>"$WORK/stderr.log" ||
  { echo "FAIL: import failed: $(cat "$WORK/import.txt")" >&2; exit 1; }

python3 - "$BQ" "$DATA" <<'PY'
import json, random, sqlite3, subprocess, sys, time

bq, data = sys.argv[1], sys.argv[2]

def fail(msg):
    print("FAIL:", msg, file=sys.stderr)
    sys.exit(1)

class Session:
    """bq-invoke reading one command per line; each reply is read before the next call."""
    def __init__(self):
        self.p = subprocess.Popen([bq, "--data-dir", data, "--batch", "-"], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    def call(self, name, payload):
        self.p.stdin.write(f"{name} {json.dumps(payload, ensure_ascii=False)}\n")
        self.p.stdin.flush()
        events = []
        while True:
            line = self.p.stdout.readline()
            if not line:
                fail(f"bq-invoke ended during {name}")
            value = json.loads(line)
            if isinstance(value, dict) and "event" in value and set(value) <= {"event", "target", "payload"}:
                events.append(value)
                continue
            return value, events
    def close(self):
        self.p.stdin.close()
        self.p.wait(timeout=60)

s = Session()
db = sqlite3.connect(f"{data}/data.db")
book = db.execute("SELECT uuid FROM books").fetchone()[0]
db.close()

payload = json.dumps({"version": 1, "block_kind": "book_excerpt",
                      "book_ref": {"link_state": "linked", "book_uuid": book, "title_snapshot": "Keeper"},
                      "excerpt_text": "Every night the old lighthouse keeper climbed the stairs.",
                      "cfi_range": "epubcfi(/6/2!/4/2,/1:0,/1:20)"}, ensure_ascii=False)
content = ('<div>Thoughts on the lighthouse: 春天来了，花园里的桃花开得很美丽。</div>'
           '<div data-note-block-id="blk-1" data-note-block-type="book_excerpt"></div>')
note_input = {"title": "Keeper notes", "content": content, "note_type": "note_v2_rich_blocks",
              "related_book_uuid": book, "replace_blocks": True,
              "blocks": [{"block_uuid": "blk-1", "block_type": "book_excerpt", "payload_json": payload}]}

saved, events = s.call("save_note_document", {"input": note_input})
if not isinstance(saved, dict) or not saved.get("created") or not saved.get("changed"):
    fail(f"save: {saved}")
note = saved["note"]["uuid"]
if [e["event"] for e in events] != ["brindlequay:core-domain-changes"]:
    fail(f"save events: {events}")
print("saved", note)

def found_by_notes(query):
    hits, _ = s.call("search_notes", {"query": query})
    if not isinstance(hits, list): fail(f"search_notes {query}: {hits}")
    return [h["note"]["uuid"] for h in hits]

def found_by_global(query):
    result, _ = s.call("search_global", {"query": query, "limit": 20})
    if not isinstance(result, dict): fail(f"search_global {query}: {result}")
    if list(result) != ["books", "authors", "tags", "notes", "highlights", "texts"]:
        fail(f"search_global sections: {list(result)}")
    return [n["note"]["uuid"] for n in result["notes"]], result

for query in ["lighthouse", "桃花", "春天", "Keeper"]:
    if found_by_notes(query) != [note]: fail(f"search_notes {query}: {found_by_notes(query)}")
    notes, result = found_by_global(query)
    if notes != [note]: fail(f"search_global {query}: {notes}")
    print(f"found {query!r}: notes={len(notes)} books={len(result['books'])} texts={len(result['texts'])}")
_, result = found_by_global("lighthouse")
if not result["texts"] or result["texts"][0]["book_uuid"] != book:
    fail(f"book text passage: {result['texts']}")

again, events = s.call("save_note_document", {"input": dict(note_input, note_uuid=note)})
if again.get("changed") is not False or again.get("created") is not False:
    fail(f"unchanged save: {again}")
if events:
    fail(f"an unchanged save sent {events}")

markers, _ = s.call("get_note_excerpt_markers", {"bookUuid": book})
if [m["block_uuid"] for m in markers] != ["blk-1"]:
    fail(f"markers: {markers}")

deleted, events = s.call("delete_note", {"noteUuid": note})
if deleted is not None or not events:
    fail(f"delete: {deleted} {events}")
for query in ["lighthouse", "桃花"]:
    if found_by_notes(query): fail(f"search_notes finds the deleted note for {query}")
    if found_by_global(query)[0]: fail(f"search_global finds the deleted note for {query}")
detail, _ = s.call("get_note_detail", {"noteUuid": note})
if not isinstance(detail, dict) or detail.get("error", {}).get("code") != "note_not_found":
    fail(f"detail of a deleted note: {detail}")
s.close()

# 10,000 notes, many sharing a second, written straight into the library.
random.seed(7)
db = sqlite3.connect(f"{data}/data.db")
rows = []
for i in range(10000):
    uuid = "%08x-0000-4000-8000-%012x" % (random.getrandbits(32), i)
    rows.append((uuid, f"<div>note {i}</div>", "note_v2_rich_blocks", book if i % 2 else None,
                 1_700_000_000 + i // 7, 1_700_000_000 + i // 7))
db.executemany("INSERT INTO notes(uuid, content, type, related_book_uuid, created_at, updated_at) "
               "VALUES (?, ?, ?, ?, ?, ?)", rows)
db.commit()
db.close()
expected = [r[0] for r in sorted(rows, key=lambda r: (-r[4], r[0]))]

s = Session()
query = {"book_uuid": None, "group_by_book": False, "show_notes": True, "show_highlights": True}
seen, cursor, pages = [], None, 0
started = time.monotonic()
while True:
    page, _ = s.call("get_thoughts_page", {"query": query, "cursor": cursor})
    if not isinstance(page, dict): fail(f"thoughts page {pages}: {page}")
    by_uuid = {n["note"]["uuid"]: n["note"] for n in page["notes"]}
    # The notes of a page are not in feed order; the feed order is by time, then uuid.
    ordered = sorted(by_uuid.values(), key=lambda n: (-n["created_at"], n["uuid"]))
    seen.extend(n["uuid"] for n in ordered)
    pages += 1
    if page["has_more"] != (page["next_cursor"] is not None): fail("has_more and next_cursor disagree")
    if not page["has_more"]: break
    if len(page["notes"]) != 50: fail(f"page {pages} holds {len(page['notes'])}")
    cursor = page["next_cursor"]
elapsed = time.monotonic() - started
s.close()
if len(seen) != 10000 or len(set(seen)) != 10000: fail(f"{len(seen)} entries, {len(set(seen))} distinct")
if seen != expected: fail("the feed is not newest first with uuid ties")
print(f"thoughts feed: {pages} pages, 10000 notes, each once, {elapsed * 1000 / pages:.1f} ms per page")
PY

echo "notes e2e: ok"
