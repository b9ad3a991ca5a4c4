#!/usr/bin/env python3
"""Writes restore archives that a restore must refuse or warn about.

    hostile_archives.py OUT_DIR DATABASE BOOK_UUID

DATABASE is a library snapshot holding the book BOOK_UUID; every archive
carries it as data/data.db. One archive per case, named CASE.zip:

  traversal_zip     an entry named "../escaped.txt"
  traversal_map     a file-map entry whose archive path climbs out of the data
                    directory and names no entry
  absolute_ids      the book's source under a book uuid that is an absolute,
                    climbing path (the book row carries that uuid)
  bomb              one entry of 256 MiB of zeros, deflated
  altered_bytes     the book's source with one byte changed, same length
  repeated_name     the same entry name twice
  no_manifest       no manifest.json
  app_lowercase     manifest app "brindlequay"
  format_2          manifest format_version 2
"""
import hashlib
import json
import os
import sys
import warnings
import zipfile

SOURCE = b"the book's own bytes " * 64


def manifest(app="Brindlequay", version=1):
    return json.dumps({
        "format_version": version,
        "generated_at": 0,
        "app": app,
        "database_path": "data/data.db",
        "file_map_path": "files/file-map.json",
        "policy": {"included": [], "excluded": []},
        "stats": {"books": 1, "files": 1, "bytes": 0},
        "warnings": [],
    })


def entry(kind, archive_path, data, book=None, entity=None):
    return {
        "kind": kind,
        "book_uuid": book,
        "entity_uuid": entity,
        "original_path": "/elsewhere/" + archive_path,
        "archive_path": archive_path,
        "sha256": hashlib.sha256(data).hexdigest(),
        "size_bytes": len(data),
    }


def write(path, members, file_map, manifest_text):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # the repeated name is the point
        with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
            for name, data in members:
                z.writestr(name, data)
            z.writestr("files/file-map.json", json.dumps(file_map))
            if manifest_text is not None:
                z.writestr("manifest.json", manifest_text)


def main():
    out_dir, database, book = sys.argv[1], sys.argv[2], sys.argv[3]
    with open(database, "rb") as f:
        db = f.read()
    db_entry = entry("database", "data/data.db", db)
    source_name = "files/books/x/book.epub"
    good = [("data/data.db", db), (source_name, SOURCE)]
    good_map = [db_entry, entry("book_source", source_name, SOURCE, book=book)]

    def case(name, members, file_map, manifest_text=manifest()):
        write(os.path.join(out_dir, name + ".zip"), members, file_map, manifest_text)

    case("traversal_zip", good + [("../escaped.txt", b"out")], good_map)
    case("traversal_map", good,
         good_map + [entry("book_source", "../../../escaped.txt", b"out", book=book)])
    case("absolute_ids", good, good_map)
    case("bomb", good + [("files/bomb", bytes(256 << 20))], good_map)
    altered = bytearray(SOURCE)
    altered[0] ^= 0x01
    case("altered_bytes", [("data/data.db", db), (source_name, bytes(altered))], good_map)
    case("repeated_name", good + [(source_name, SOURCE)], good_map)
    case("no_manifest", good, good_map, None)
    case("app_lowercase", good, good_map, manifest(app="brindlequay"))
    case("format_2", good, good_map, manifest(version=2))


if __name__ == "__main__":
    main()
