#!/usr/bin/env bash
# End to end through bq-invoke: a book's title and author edited with
# update_metadata show in the grid, the global search and the book's
# detail, and the change notice names the book; its stored source is
# exported into a folder twice (the second under a numbered name), and
# into a folder where the name and its 999 numbered forms exist the export
# fails and every file there keeps its content.
#   book_source_e2e_test.sh BQ_INVOKE
set -euo pipefail
# Replies follow the interface language; these checks read the English ones.
export LC_ALL=C.UTF-8

command -v python3 >/dev/null || { echo "SKIP: python3 is missing"; exit 0; }
PYTHONPATH="$(dirname "$0")" python3 - "$1" <<'PY'
import json, os, sqlite3
from bq_calls import fail, start

call, data, work = start([("Keeper", "Every night the old lighthouse keeper climbed the stairs.")])

db = sqlite3.connect(f"{data}/data.db")
book = db.execute("SELECT uuid FROM books").fetchone()[0]
db.close()

saved, events = call("update_metadata", {"bookUuid": book, "newMeta": {
    "title": "  The Lighthouse Keeper ", "author": "Ann Lee", "publisher": "Harbour Press",
    "description": "A keeper and his lamp."}})
if saved != "Saved.":
    fail(f"update_metadata: {saved}")
notices = [e["payload"]["changes"] for e in events if e.get("event") == "brindlequay:core-domain-changes"]
if not notices or book not in notices[0]["library_book_uuids"]:
    fail(f"change notice: {events}")

meta, _ = call("get_metadata", {"bookUuid": book})
if (meta["title"], meta["author"], meta["publisher"]) != ("The Lighthouse Keeper", "Ann Lee", "Harbour Press"):
    fail(f"get_metadata: {meta}")
page, _ = call("get_library_book_page", {"field": "title", "order": "asc"})
shown = [(b["title"], b["author"]) for b in page["items"]]
if shown != [("The Lighthouse Keeper", "Ann Lee")]:
    fail(f"grid: {shown}")
detail, _ = call("get_book_detail", {"bookUuid": book})
if "The Lighthouse Keeper" not in json.dumps(detail, ensure_ascii=False) or "Ann Lee" not in json.dumps(detail):
    fail(f"detail: {detail}")
found, _ = call("search_global", {"query": "Lighthouse Keeper", "limit": 20})
if len(found["books"]) != 1 or book not in json.dumps(found["books"]):
    fail(f"search books: {found['books']}")
found, _ = call("search_global", {"query": "Ann Lee", "limit": 20})
if len(found["authors"]) != 1 or "Ann Lee" not in json.dumps(found["authors"]):
    fail(f"search authors: {found['authors']}")
unknown, _ = call("update_metadata", {"bookUuid": "no-such-book", "newMeta": {"title": "x"}})
if unknown != {"error": {"code": "book_not_found", "message": "The book was not found."}}:
    fail(f"unknown book: {unknown}")
cover, _ = call("update_metadata", {"bookUuid": book, "newMeta": {"cover_path": work + "/in"}})
if cover != {"error": {"code": "cover_file_missing", "message": "The cover file does not exist."}}:
    fail(f"cover directory: {cover}")
print("metadata edited and shown")

info, _ = call("get_book_source_export_info", {"bookUuid": book})
if info != {"default_filename": "The Lighthouse Keeper.md", "mime": "text/markdown",
            "size": os.path.getsize(f"{work}/in/Keeper.md")}:
    fail(f"export info: {info}")
out = f"{work}/out"
os.makedirs(out)
names = [call("export_book_source_to_directory", {"bookUuid": book, "directoryPath": out})[0]["filename"]
         for _ in range(2)]
if names != ["The Lighthouse Keeper.md", "The Lighthouse Keeper-1.md"]:
    fail(f"folder exports: {names}")

full = f"{work}/full"
os.makedirs(full)
for name in ["The Lighthouse Keeper.md"] + [f"The Lighthouse Keeper-{n}.md" for n in range(1, 1000)]:
    with open(f"{full}/{name}", "w") as f:
        f.write("mine")
refused, _ = call("export_book_source_to_directory", {"bookUuid": book, "directoryPath": full})
if "no free file name" not in refused.get("error", {}).get("message", ""):
    fail(f"a full folder: {refused}")
contents = set()
for name in os.listdir(full):
    with open(f"{full}/{name}") as f:
        contents.add(f.read())
if len(os.listdir(full)) != 1000 or contents != {"mine"}:
    fail(f"the full folder changed: {len(os.listdir(full))} files, {contents}")
print("exports:", names, "; full folder refused:", refused)
PY
echo "PASS"
