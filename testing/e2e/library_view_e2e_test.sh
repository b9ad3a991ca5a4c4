#!/usr/bin/env bash
# End-to-end check of the library view commands through bq-invoke: paging a
# generated library of 250 books under every sort, stale cursors, pins,
# the shelf in manual order, and the edits with their change notices and
# sync-intent rows.
set -euo pipefail
bq_invoke=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

"$bq_invoke" --data-dir "$dir/app" 2>/dev/null

python3 - "$bq_invoke" "$dir/app" <<'PY'
import json
import sqlite3
import subprocess
import sys

bq_invoke, app = sys.argv[1], sys.argv[2]
db_path = app + "/data.db"
failures = []
checks = 0


def check(condition, message):
    global checks
    checks += 1
    if not condition:
        failures.append(message)
        print("FAIL:", message)
    return condition


def sql(statement, *args):
    with sqlite3.connect(db_path) as conn:
        return conn.execute(statement, args).fetchall()


def run(name, payload=None):
    """Calls one command; returns (reply, ok, events)."""
    args = [bq_invoke, "--data-dir", app, name]
    if payload is not None:
        args.append(json.dumps(payload))
    proc = subprocess.run(args, capture_output=True, text=True)
    lines = [json.loads(line) for line in proc.stdout.splitlines() if line.strip()]
    check(proc.returncode in (0, 1), f"{name}: exit status {proc.returncode}: {proc.stderr}")
    check(len(lines) >= 1, f"{name}: no reply")
    events = [line for line in lines[:-1]]
    return lines[-1], proc.returncode == 0, events


def ok(name, payload=None):
    reply, success, events = run(name, payload)
    check(success, f"{name} {payload}: failed with {reply}")
    return reply, events


def error_record(name, payload=None):
    reply, success, events = run(name, payload)
    check(not success, f"{name} {payload}: succeeded with {reply}")
    check(events == [], f"{name}: an error published {events}")
    check(isinstance(reply, dict) and "code" in reply.get("error", {}), f"{name}: a failure without its code: {reply}")
    return reply["error"]


def error(name, payload=None):
    return error_record(name, payload)["message"]


# 250 books: titles in pairs, some without an author, sizes and added times
# with ties, and reading times for every third book.
with sqlite3.connect(db_path) as conn:
    conn.execute(
        "INSERT OR REPLACE INTO settings(key, value) "
        "VALUES('cloud.sync.provider_preset', 'webdav')")
    for i in range(250):
        conn.execute(
            "INSERT INTO books(uuid, title, path, author, size, added_at, updated_at) "
            "VALUES(?, ?, ?, ?, ?, ?, 1000)",
            (f"book-{i:03}", f"Title {(i * 97) % 125:03}", f"books/{i:03}.epub",
             None if i % 5 == 0 else f"Author {i % 7}", (i * 7919) % 400,
             1000 + (i * 31) % 200))
        if i % 3 == 0:
            conn.execute(
                "INSERT INTO book_stats(book_uuid, last_read_at, updated_at) VALUES(?, ?, ?)",
                (f"book-{i:03}", 5000 + (i * 13) % 90, 5000))
all_books = {f"book-{i:03}" for i in range(250)}


def pages(command, scope, field, order):
    """Every page of one listing, following next_cursor."""
    out, cursor = [], None
    for _ in range(10):
        payload = dict(scope, field=field, order=order)
        if cursor is not None:
            payload["cursor"] = cursor
        page, _ = ok(command, payload)
        out.append(page)
        if not page["has_more"]:
            check(page["next_cursor"] is None, f"{field} {order}: a last page with a cursor")
            break
        cursor = page["next_cursor"]
    return out


# Every sort field and order: pages of 120, 120 and 10, each book once.
for field in ["recentRead", "addedTime", "title", "author", "size", "manual"]:
    for order in ["asc", "desc"]:
        listing = pages("get_library_book_page", {}, field, order)
        sizes = [len(p["items"]) for p in listing]
        check(sizes == [120, 120, 10], f"{field} {order}: page sizes {sizes}")
        uuids = [b["uuid"] for p in listing for b in p["items"]]
        check(len(uuids) == len(set(uuids)) and set(uuids) == all_books,
              f"{field} {order}: {len(set(uuids))} distinct books of {len(uuids)}")
        check(all(p["effective_block_size"] == 120 and p["lookahead_block_count"] == 1
                  for p in listing), f"{field} {order}: block sizes")
        books = [b for p in listing for b in p["items"]]
        keys = {"title": lambda b: b["title"].lower(), "size": lambda b: b["size"]}
        if field in keys:
            values = [keys[field](b) for b in books]
            want = sorted(values, reverse=(order == "desc"))
            check(values == want, f"{field} {order}: rows out of order")

# Stale and foreign cursors.
first, _ = ok("get_library_book_page", {"field": "title", "order": "asc"})
cursor = first["next_cursor"]
check(error_record("get_library_book_page", {"field": "size", "order": "asc", "cursor": cursor})["code"]
      == "stale_cursor", "a title cursor used for size")
check(error_record("get_library_book_page", {"field": "title", "order": "desc", "cursor": cursor})["code"]
      == "stale_cursor", "an ascending cursor used descending")
check(error("get_library_book_page", {"field": "title", "order": "asc", "cursor": "@@"})
      == "invalid library page cursor", "a cursor that is not base64url")
sql("INSERT INTO books(uuid, title, path, added_at, updated_at) "
    "VALUES('book-late', 'Late', 'books/late.epub', 9000, 9000)")
check(error_record("get_library_book_page", {"field": "title", "order": "asc", "cursor": cursor})["code"]
      == "stale_cursor", "a cursor from before a new book")
sql("DELETE FROM books WHERE uuid = 'book-late'")

EMPTY_NOTICE = {
    "library_book_uuids": [], "library_structure_changed": False,
    "reading_home_changed": False, "notes": [], "bookmark_book_uuids": [],
    "highlight_book_uuids": [], "search_index_book_uuids": [],
    "reading_position_book_uuids": [], "reading_statistics_book_uuids": [],
    "reader_theme_book_uuids": [], "translation_book_uuids": [], "tts_book_uuids": [],
    "ask_book_threads": [], "account_changed": False, "ai_profile_changed": False,
    "settings": [], "font_uuids": [], "device_uuids": [],
}


def change(name, payload, books, structure, intents=1):
    """Runs one edit; checks its one notice and its sync-intent rows."""
    sql("DELETE FROM cloud_sync_intents")
    reply, events = ok(name, payload)
    check(len(events) == 1, f"{name}: {len(events)} events")
    for event in events:
        check(event.get("event") == "brindlequay:core-domain-changes", f"{name}: {event}")
        changes = dict(event["payload"]["changes"])
        check(isinstance(changes.pop("change_id", None), str), f"{name}: no change_id")
        want = dict(EMPTY_NOTICE, library_book_uuids=sorted(books),
                    library_structure_changed=structure)
        check(changes == want, f"{name}: notice {changes}, expected {want}")
    rows = sql("SELECT count(*) FROM cloud_sync_intents")[0][0]
    check(rows == intents, f"{name}: {rows} sync-intent rows, expected {intents}")
    return reply


def unchanged(name, payload):
    sql("DELETE FROM cloud_sync_intents")
    reply, events = ok(name, payload)
    check(events == [], f"{name}: a no-op published {events}")
    check(sql("SELECT count(*) FROM cloud_sync_intents")[0][0] == 0, f"{name}: intents")
    return reply


# Pins: pinned books come first under every key; a pin is not synchronised.
change("set_book_pinned", {"bookUuid": "book-200", "pinned": True}, ["book-200"], True, 0)
change("set_book_pinned", {"bookUuid": "book-100", "pinned": True}, ["book-100"], True, 0)
check(unchanged("set_book_pinned", {"bookUuid": "book-100", "pinned": True}) is True,
      "pinning again replies true")
for field in ["title", "size", "addedTime"]:
    for order in ["asc", "desc"]:
        page, _ = ok("get_library_book_page", {"field": field, "order": order})
        head = {b["uuid"] for b in page["items"][:2]}
        check(head == {"book-100", "book-200"}, f"{field} {order}: pinned first, got {head}")

# Tags.
tag = change("add_book_tag", {"bookUuid": "book-001", "name": "  Sea   Stories "},
             ["book-001"], False)
check(tag["name"] == "Sea Stories" and tag["normalized_name"] == "sea stories", f"tag {tag}")
check(sql("SELECT count(*) FROM book_tags WHERE book_uuid = 'book-001' AND deleted_at IS NULL")
      == [(1,)], "the tag row")
removed = change("remove_book_tag", {"bookUuid": "book-001", "name": "SEA STORIES"},
                 ["book-001"], False)
check(removed["uuid"] == tag["uuid"] and removed["deleted_at"] is not None, "removed row")
check(unchanged("remove_book_tag", {"bookUuid": "book-002", "name": "never"}) is None,
      "removing a tag never carried replies null")
change("add_book_tag", {"bookUuid": "book-001", "name": "sea stories"}, ["book-001"], False)
renamed = change("rename_book_tag", {"oldName": "Sea Stories", "newName": "Ocean"},
                 ["book-001"], False)
check([t["name"] for t in renamed] == ["Ocean"], f"renamed {renamed}")
check(error("add_book_tag", {"bookUuid": "ghost", "name": "x"}) == "book not found",
      "tag on an unknown book")

# Folders.
travel = change("create_book_folder", {"name": " Travel "}, [], True)
check(travel["name"] == "Travel", f"folder {travel}")
history = change("create_book_folder", {"name": "History"}, [], True)
change("rename_book_folder", {"folderUuid": history["uuid"], "name": "Old times"}, [], True)
check(sql("SELECT name FROM book_folders WHERE uuid = ?", history["uuid"]) == [("Old times",)],
      "renamed folder row")
change("move_book_to_folder", {"bookUuid": "book-010", "folderUuid": travel["uuid"]},
       ["book-010"], True)
check(ok("get_book_folder_uuid", {"bookUuid": "book-010"})[0] == travel["uuid"], "placed")
change("remove_book_from_folder", {"bookUuid": "book-010"}, ["book-010"], True)
check(ok("get_book_folder_uuid", {"bookUuid": "book-010"})[0] == "", "taken out")
counts = change("set_books_folder",
                {"bookUuids": ["book-011", " book-012", "book-012 ", "", "book-013"],
                 "folderUuid": travel["uuid"]}, [], True)
check(counts == {"affected_count": 3, "changed_count": 3}, f"counts {counts}")
check(unchanged("set_books_folder", {"bookUuids": ["book-011"], "folderUuid": travel["uuid"]})
      == {"affected_count": 1, "changed_count": 0}, "placing a book where it is")
counts = change("move_folder_contents",
                {"sourceFolderUuid": travel["uuid"], "targetFolderUuid": history["uuid"]},
                [], True)
check(counts == {"affected_count": 3, "changed_count": 3}, f"moved {counts}")
check(sql("SELECT deleted_at IS NOT NULL FROM book_folders WHERE uuid = ?", travel["uuid"])
      == [(1,)], "the source folder is deleted")
change("delete_book_folder", {"folderUuid": history["uuid"]},
       ["book-011", "book-012", "book-013"], True)
check(sql("SELECT count(*) FROM book_folder_memberships "
          "WHERE folder_uuid IS NOT NULL AND deleted_at IS NULL") == [(0,)], "memberships")

# Author rename: one book carries the name.
sql("UPDATE books SET author = ' Solo Writer ' WHERE uuid = 'book-042'")
books = change("rename_author", {"oldAuthor": "Solo Writer", "newAuthor": " Duo Writer "},
               ["book-042"], False)
check([b["uuid"] for b in books] == ["book-042"] and books[0]["author"] == "Duo Writer",
      f"renamed author {books}")
check(unchanged("rename_author", {"oldAuthor": "Nobody", "newAuthor": "Duo Writer"})[0]["uuid"]
      == "book-042", "renaming an author no book carries")

# The shelf in manual order: folders and loose books side by side.
shelf_a = change("create_book_folder", {"name": "Shelf A"}, [], True)
shelf_b = change("create_book_folder", {"name": "Shelf B"}, [], True)
for book, folder in [("book-020", shelf_a), ("book-021", shelf_a), ("book-022", shelf_b)]:
    change("move_book_to_folder", {"bookUuid": book, "folderUuid": folder["uuid"]}, [book], True)


def shelf():
    entries = []
    for page in pages("get_library_shelf_page", {}, "manual", "asc"):
        for item in page["items"]:
            if item["item_kind"] == "book":
                check(item["folder"] is None, "a book item with a folder")
                entries.append(("book", item["book"]["uuid"]))
            else:
                check(item["item_kind"] == "folder" and item["book"] is None, f"item {item}")
                entries.append(("folder", item["folder"]["folder"]["uuid"]))
    return entries


entries = shelf()
loose = all_books - {"book-020", "book-021", "book-022"}
check(sorted(u for k, u in entries if k == "book") == sorted(loose), "each loose book once")
check(sorted(u for k, u in entries if k == "folder") == sorted([shelf_a["uuid"], shelf_b["uuid"]]),
      "each folder once")
check(entries[:2] == [("book", "book-100"), ("book", "book-200")]
      or entries[:2] == [("book", "book-200"), ("book", "book-100")], "pinned first on the shelf")

revision, _ = ok("get_library_manual_order_revision")
anchor_a, anchor_b = entries[10][1], entries[50][1]
moves = [(shelf_a, anchor_a), (shelf_b, anchor_b)]
for folder, anchor in moves:
    sql("DELETE FROM cloud_sync_intents")
    reply, events = ok("move_library_item", {"request": {
        "kind": "folder", "after": True, "uuid": folder["uuid"], "target_kind": "book",
        "target_uuid": anchor, "revision": revision}})
    check(reply == revision + 1, f"revision after a move: {reply}")
    check(events == [], "a manual move publishes nothing")
    check(sql("SELECT count(*) FROM cloud_sync_intents") == [(0,)], "a move is not synchronised")
    revision = reply
check(error("move_library_item", {"request": {
    "kind": "folder", "after": False, "uuid": shelf_a["uuid"], "target_kind": "book",
    "target_uuid": anchor_b, "revision": revision - 1}})
    == "library manual order changed; refresh and retry", "a stale revision")
entries = shelf()
for folder, anchor in moves:
    at = entries.index(("book", anchor))
    check(entries[at + 1] == ("folder", folder["uuid"]),
          f"folder {folder['name']} right after {anchor}")
check(0 < entries.index(("folder", shelf_a["uuid"])) < entries.index(("folder", shelf_b["uuid"]))
      < len(entries) - 1, "folders stand between loose books")

if failures:
    print(f"{len(failures)} failures")
    sys.exit(1)
print(f"ok ({checks} checks)")
PY
