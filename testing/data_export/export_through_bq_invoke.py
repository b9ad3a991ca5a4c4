#!/usr/bin/env python3
"""A data export and the cache clearing through bq-invoke, checked from outside.

    export_through_bq_invoke.py BQ_INVOKE

Sets up a data directory, gives it a book with a source file and a cover, a
note, a secret setting and rows of synchronisation bookkeeping, exports it
with `export_app_data` and reads the archive back with Python's zipfile and
sqlite3: the entries run from data/data.db to files/file-map.json and
manifest.json, every digest of the file map matches its entry, and the
snapshot holds no secret setting and no row in an excluded table. Then
`clear_cache` lists its eight categories. Before all that, the set-up
removes the snapshot an interrupted export left in tmp.
"""

import hashlib
import json
import os
import sqlite3
import subprocess
import sys
import tempfile
import zipfile

EXCLUDED_TABLES = [
    "online_library_sources", "online_library_imports",
    "reading_home_suppressions", "library_manual_order", "library_manual_state",
    "library_pin_state", "brindlequay_data_migrations",
    "ai_prompt_overrides", "synced_settings", "book_import_jobs", "book_index_jobs",
    "generated_cover_refreshes", "default_cover_asset_uploads", "book_cover_selections",
    "cloud_book_cover_receipts", "user_font_metadata", "cloud_book_files", "cloud_sync_state",
    "cloud_sync_logs", "cloud_sync_queue", "cloud_sync_entity_states", "cloud_book_buffer",
    "cloud_book_buffer_files", "cloud_sync_deferred_remote_records", "book_translation_jobs",
    "kindle_import_items", "idea_migration_receipts", "cloud_sync_conflicts",
    "cloud_sync_intents", "cloud_sync_icloud_outbox", "cloud_sync_run_leases",
    "cloud_sync_run_results", "cloud_sync_remote_overview_cache",
    "cloud_sync_provider_runtime_state", "cloud_sync_provider_delta_cursors",
    "cloud_sync_remote_snapshots", "cloud_sync_remote_commits",
    "cloud_sync_publication_claims", "cloud_sync_maintenance_debt",
    "cloud_sync_visibility_reconcile", "user_profile_analysis_state",
]
SECRET_KEYS = ["tts.api_key", "llm.fast.api_key", "llm.professional.api_key",
               "llm.model.api_key"]


def fail(text):
    print("FAIL: " + text)
    sys.exit(1)


def invoke(bq_invoke, data_dir, cache_dir, *args):
    run = subprocess.run([bq_invoke, "--data-dir", data_dir, "--cache-dir", cache_dir, *args],
                         capture_output=True, text=True, timeout=120)
    lines = [json.loads(line) for line in run.stdout.splitlines() if line.strip()]
    replies = [line for line in lines if not (isinstance(line, dict) and "event" in line)]
    if run.returncode != 0:
        fail(f"bq-invoke {args} exited {run.returncode}: {run.stdout} {run.stderr}")
    return replies[-1] if replies else None


def main():
    bq_invoke = sys.argv[1]
    with tempfile.TemporaryDirectory() as work:
        data = os.path.join(work, "data")
        cache = os.path.join(work, "cache")
        os.makedirs(os.path.join(data, "tmp"))
        stale = os.path.join(data, "tmp", "brindlequay-export-1700000000.db")
        with open(stale, "wb") as f:
            f.write(b"left by a killed export")
        invoke(bq_invoke, data, cache)  # set-up only: the schema exists now
        if os.path.exists(stale):
            fail("set-up left the snapshot of an interrupted export")
        os.makedirs(os.path.join(data, "src", "b1"))
        os.makedirs(os.path.join(data, "covers"))
        with open(os.path.join(data, "src", "b1", "A Book.epub"), "wb") as f:
            f.write(os.urandom(70000))
        with open(os.path.join(data, "covers", "b1.jpg"), "wb") as f:
            f.write(b"jpeg" * 1000)
        db = sqlite3.connect(os.path.join(data, "data.db"))
        db.execute("INSERT INTO books(uuid, title, path, cover_path) "
                   "VALUES ('b1', 'A Book', 'src/b1/A Book.epub', 'covers/b1.jpg')")
        db.execute("INSERT INTO notes(uuid, content, related_book_uuid, created_at, updated_at) "
                   "VALUES ('n1', 'a note', 'b1', 1, 1)")
        for key in SECRET_KEYS:
            db.execute("INSERT OR REPLACE INTO settings(key, value) VALUES (?, 'sk-secret')", (key,))
        db.execute("INSERT INTO cloud_sync_state(key, value) VALUES ('cloud.pull.x', '1')")
        db.execute("INSERT INTO cloud_sync_run_results(account_key, run_id, result_json, "
                   "completed_at) VALUES ('a', 'r', '{}', 1)")
        db.commit()
        db.close()

        target = os.path.join(work, "out", "Brindlequay-export-1.zip")
        os.makedirs(os.path.dirname(target))
        reply = invoke(bq_invoke, data, cache, "export_app_data", json.dumps({"outputPath": target}))
        if list(reply) != ["output_path", "exported_files", "exported_bytes", "warning_count"]:
            fail(f"reply keys {list(reply)}")
        if reply["output_path"] != target or reply["exported_files"] != 3 or reply["warning_count"]:
            fail(f"reply {reply}")
        if os.listdir(os.path.dirname(target)) != [os.path.basename(target)]:
            fail(f"left beside the archive: {os.listdir(os.path.dirname(target))}")

        with zipfile.ZipFile(target) as archive:
            if archive.testzip() is not None:
                fail("a CRC does not match")
            names = archive.namelist()
            expected = ["data/data.db", "files/books/b1/A_Book.epub", "files/covers/b1/b1.jpg",
                        "files/file-map.json", "manifest.json"]
            if names != expected:
                fail(f"entries {names}")
            file_map = json.loads(archive.read("files/file-map.json"))
            for entry in file_map:
                data_bytes = archive.read(entry["archive_path"])
                if hashlib.sha256(data_bytes).hexdigest() != entry["sha256"]:
                    fail(f"digest of {entry['archive_path']}")
                if len(data_bytes) != entry["size_bytes"]:
                    fail(f"size of {entry['archive_path']}")
            if [e["archive_path"] for e in file_map] != expected[:3]:
                fail(f"file map order {[e['archive_path'] for e in file_map]}")
            manifest = json.loads(archive.read("manifest.json"))
            if manifest["stats"] != {"books": 1, "files": 3,
                                     "bytes": sum(e["size_bytes"] for e in file_map)}:
                fail(f"stats {manifest['stats']}")
            if reply["exported_bytes"] != manifest["stats"]["bytes"]:
                fail("reply bytes differ from the manifest's")
            info = {i.filename: i for i in archive.infolist()}
            if info["files/books/b1/A_Book.epub"].compress_type != zipfile.ZIP_STORED:
                fail("the EPUB is recompressed")
            if info["data/data.db"].compress_type != zipfile.ZIP_DEFLATED:
                fail("the database is not deflated")
            if any(i.date_time != (1980, 1, 1, 0, 0, 0) for i in info.values()):
                fail("an entry time is not 1980-01-01 00:00")
            snapshot = os.path.join(work, "snapshot.db")
            with open(snapshot, "wb") as f:
                f.write(archive.read("data/data.db"))

        db = sqlite3.connect(snapshot)
        for key in SECRET_KEYS:
            row = db.execute("SELECT value FROM settings WHERE key = ?", (key,)).fetchone()
            if row is not None and row[0] != "":
                fail(f"secret setting {key} in the snapshot")
        tables = {r[0] for r in db.execute("SELECT name FROM sqlite_master WHERE type = 'table'")}
        for table in EXCLUDED_TABLES:
            if table in tables and db.execute(f'SELECT count(*) FROM "{table}"').fetchone()[0]:
                fail(f"excluded table {table} has rows")
        if db.execute("SELECT content FROM notes WHERE uuid = 'n1'").fetchone() != ("a note",):
            fail("the note is missing")
        db.close()

        report = invoke(bq_invoke, data, cache, "clear_cache")
        kinds = [c["kind"] for c in report["categories"]]
        if kinds != ["data_exports", "kindle_import_history", "text_epub_cache",
                     "cloud_file_cache", "sync_terminal_history", "book_cover_thumbnails",
                     "reader_resource_cache", "online_library_covers"]:
            fail(f"categories {kinds}")
        errors = [c for c in report["categories"] if c["error"] is not None]
        if errors:
            fail(f"categories with errors {errors}")
    print("ok")


if __name__ == "__main__":
    main()
