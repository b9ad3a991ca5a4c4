"""Test libraries on disk and archives of the export's layout made from them.

A library is a data directory set up by bq-invoke; books are added as rows
of data.db with their files under src/ and covers/. The archive holds a copy
of data.db, every book source and cover, the file map and the manifest, as
the export writes them.
"""
import hashlib
import json
import os
import re
import sqlite3
import subprocess
import zipfile


def sanitize(text):
    out = re.sub(r"[^A-Za-z0-9._-]", "_", text)
    out = out.strip(".")
    return out or "item"


def set_up(bq_invoke, data_dir):
    subprocess.run([bq_invoke, "--data-dir", data_dir], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def add_books(data_dir, books):
    """books: (uuid, title, updated_at, source bytes, cover bytes)."""
    db = sqlite3.connect(os.path.join(data_dir, "data.db"))
    for uuid, title, updated_at, source, cover in books:
        src = "src/{0}/{0}.source.epub".format(uuid)
        cov = "covers/{0}/{0}.cover-x.jpg".format(uuid)
        for rel, data in ((src, source), (cov, cover)):
            path = os.path.join(data_dir, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
        db.execute(
            "INSERT INTO books (uuid, title, path, cover_path, cover_source_type, size, "
            "added_at, updated_at) VALUES (?, ?, ?, ?, 'native', ?, 1, ?) "
            "ON CONFLICT(uuid) DO UPDATE SET title = excluded.title, "
            "updated_at = excluded.updated_at",
            (uuid, title, src, cov, len(source), updated_at))
    db.commit()
    db.close()


def write_archive(data_dir, archive):
    snapshot = archive + ".snapshot.db"
    if os.path.exists(snapshot):
        os.remove(snapshot)
    db = sqlite3.connect(os.path.join(data_dir, "data.db"))
    db.execute("VACUUM INTO ?", (snapshot,))
    rows = db.execute("SELECT uuid, path, cover_path FROM books ORDER BY uuid").fetchall()
    db.close()
    file_map = []
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
        def add(kind, path, name, book=None):
            with open(path, "rb") as f:
                data = f.read()
            method = zipfile.ZIP_STORED if name.endswith(".epub") else zipfile.ZIP_DEFLATED
            z.writestr(zipfile.ZipInfo(name, (1980, 1, 1, 0, 0, 0)), data, compress_type=method)
            file_map.append({
                "kind": kind, "book_uuid": book, "entity_uuid": None,
                "original_path": path, "archive_path": name,
                "sha256": hashlib.sha256(data).hexdigest(), "size_bytes": len(data)})
        add("database", snapshot, "data/data.db")
        for uuid, path, cover in rows:
            if path and os.path.exists(os.path.join(data_dir, path)):
                add("book_source", os.path.join(data_dir, path),
                    "files/books/%s/%s" % (sanitize(uuid), sanitize(os.path.basename(path))), uuid)
            if cover and os.path.exists(os.path.join(data_dir, cover)):
                add("cover", os.path.join(data_dir, cover),
                    "files/covers/%s/%s" % (sanitize(uuid), sanitize(os.path.basename(cover))), uuid)
        z.writestr("files/file-map.json", json.dumps(file_map, indent=2))
        z.writestr("manifest.json", json.dumps({
            "format_version": 1, "generated_at": 0, "app": "Brindlequay",
            "database_path": "data/data.db", "file_map_path": "files/file-map.json",
            "policy": {"included": [], "excluded": []},
            "stats": {"books": len(rows), "files": len(file_map),
                      "bytes": sum(e["size_bytes"] for e in file_map)},
            "warnings": []}, indent=2))
    os.remove(snapshot)


def library_state(data_dir):
    """The books' rows and the digest of every library file."""
    db = sqlite3.connect(os.path.join(data_dir, "data.db"))
    rows = db.execute(
        "SELECT uuid, title, path, cover_path, updated_at FROM books ORDER BY uuid").fetchall()
    db.close()
    files = {}
    for area in ("src", "covers", "UserFonts", "ReaderThemeAssets", "DefaultCoverImages",
                 "ReaderThemePackages"):
        root = os.path.join(data_dir, area)
        for dirpath, _, names in os.walk(root):
            for name in names:
                path = os.path.join(dirpath, name)
                with open(path, "rb") as f:
                    files[os.path.relpath(path, data_dir)] = hashlib.sha256(f.read()).hexdigest()
    return rows, files
