#!/usr/bin/env bash
# End to end through bq-invoke: a Kindle clippings file with highlights,
# notes and bookmarks for two imported books and one unknown book, its
# records written in both device header forms (Chinese and English), is
# archived, previewed (two books matched, one not) and applied: highlights
# and notes land on the right books, the notes are found by the note search,
# and applying it again creates nothing.
#   clippings_e2e_test.sh BQ_INVOKE
set -euo pipefail

command -v python3 >/dev/null || { echo "SKIP: python3 is missing"; exit 0; }
PYTHONPATH="$(dirname "$0")" python3 - "$1" <<'PY'
import json, os, sqlite3
from bq_calls import fail, start

call, data, work = start([
    ("Keeper", "Every night the old lighthouse keeper climbed the stairs."),
    ("Tides", "The salt came in with the evening tide.")])
clippings = f"{work}/in/My Clippings.txt"

def record(title, header, body):
    return f"{title}\n{header}\n\n{body}\n==========\n"

text = ("\ufeff"
        + record("Keeper (Ann Lee)", "- 您在第 1 页（位置 #10-20）的标注 | 添加于 2024年1月1日星期一 上午10:00:00",
                 "Every night the old lighthouse keeper climbed the stairs.")
        + record("Keeper (Ann Lee)", "- 您在第 2 页（位置 #30-35）的标注 | 添加于 2024年1月1日星期一 上午10:05:00",
                 "The stairs wound up into the dark.")
        + record("Keeper (Ann Lee)", "- 您在第 2 页（位置 #33）的笔记 | 添加于 2024年1月1日星期一 上午10:06:00",
                 "灯塔守护者 climbed every night")
        + record("Keeper (Ann Lee)", "- 您在第 2 页（位置 #40）的书签 | 添加于 2024年1月1日星期一 上午10:07:00", "")
        + record("Tides", "- Your Highlight on page 5 | Location 80-81 | Added on Monday, 1 January 2024 10:00:00",
                 "The salt came in with the evening tide.")
        + record("Tides", "- Your Note on page 5 | Location 81 | Added on Monday, 1 January 2024 10:01:00",
                 "Remember the tide tables")
        + record("Tides", "- Your Highlight on page 6 | Location 90-92 | Added on Monday, 1 January 2024 10:02:00",
                 "A second passage about waves.")
        + record("Tides", "- Your Bookmark on page 7 | Location 95 | Added on Monday, 1 January 2024 10:03:00", "")
        + record("Unknown Atlas (Nobody)", "- 您在第 3 页（位置 #5）的标注 | 添加于 2024年1月2日", "Not in the library."))
with open(clippings, "w", encoding="utf-8") as f:
    f.write(text)

db = sqlite3.connect(f"{data}/data.db")
books = dict(db.execute("SELECT title, uuid FROM books").fetchall())
db.close()
if set(books) != {"Keeper", "Tides"}:
    fail(f"imported books: {books}")

archived, _ = call("archive_kindle_clippings_txt", {"sourcePath": clippings})
if not isinstance(archived, dict) or archived.get("source_internal_path") != "My Clippings.txt":
    fail(f"archive: {archived}")
raw = archived["raw_path"]

preview, events = call("preview_kindle_clippings_import", {"rawPath": raw})
if not isinstance(preview, dict):
    fail(f"preview: {preview}")
matched = {b["title"]: b["matched_book_uuid"] for b in preview["books"]}
if matched != {"Keeper": books["Keeper"], "Tides": books["Tides"], "Unknown Atlas": None}:
    fail(f"matched books: {matched}")
if [b["match_confidence"] for b in preview["books"]] != ["high", "high", "none"]:
    fail(f"confidences: {[b['match_confidence'] for b in preview['books']]}")
counts = {k: preview[k] for k in ["total_items", "total_highlights", "total_notes",
                                  "canonical_excerpts", "new_highlights", "new_notes"]}
if counts != {"total_items": 7, "total_highlights": 5, "total_notes": 2,
              "canonical_excerpts": 5, "new_highlights": 3, "new_notes": 2}:
    fail(f"preview counts: {counts}")
if events:
    fail(f"the preview published {events}")
print("preview:", counts)

applied, events = call("apply_kindle_clippings_import", {"rawPath": raw, "decisions": []})
expected = {"imported_books": 2, "skipped_books": 1, "created_notes": 2, "updated_notes": 0,
            "imported_excerpts": 2, "attached_notes": 2}
if {k: applied.get(k) for k in expected} != expected or len(applied["affected_note_uuids"]) != 2:
    fail(f"apply: {applied}")
if not any(e.get("event") == "brindlequay:core-domain-changes" for e in events):
    fail(f"apply events: {events}")

db = sqlite3.connect(f"{data}/data.db")
highlights = sorted(db.execute(
    "SELECT b.title, h.text FROM book_highlights h JOIN books b ON b.uuid = h.book_uuid "
    "WHERE h.deleted_at IS NULL AND h.source_type = 'kindle'").fetchall())
if highlights != [("Keeper", "Every night the old lighthouse keeper climbed the stairs."),
                  ("Tides", "A second passage about waves.")]:
    fail(f"highlights: {highlights}")
notes = sorted(db.execute(
    "SELECT b.title, n.content FROM notes n JOIN books b ON b.uuid = n.related_book_uuid "
    "WHERE n.deleted_at IS NULL").fetchall())
if [t for t, _ in notes] != ["Keeper", "Tides"] or "灯塔守护者" not in notes[0][1] \
        or "Remember the tide tables" not in notes[1][1]:
    fail(f"notes: {notes}")
before = [db.execute(f"SELECT COUNT(*) FROM {t}").fetchone()[0]
          for t in ["notes", "note_blocks", "book_highlights", "kindle_import_items"]]
db.close()

hits, _ = call("search_notes", {"query": "tide tables"})
if len(hits) != 1:
    fail(f"search_notes: {hits}")

again, _ = call("apply_kindle_clippings_import", {"rawPath": raw, "decisions": []})
if again.get("created_notes") != 0 or again.get("updated_notes") != 2:
    fail(f"second apply: {again}")
db = sqlite3.connect(f"{data}/data.db")
after = [db.execute(f"SELECT COUNT(*) FROM {t}").fetchone()[0]
         for t in ["notes", "note_blocks", "book_highlights", "kindle_import_items"]]
db.close()
if after != before:
    fail(f"the second apply added rows: {before} -> {after}")
second_preview, _ = call("preview_kindle_clippings_import", {"rawPath": raw})
if (second_preview["new_highlights"], second_preview["new_notes"]) != (1, 0):
    fail(f"preview after apply: {second_preview['new_highlights']} {second_preview['new_notes']}")
print("applied twice; rows", after)
PY
echo "PASS"
