#!/usr/bin/env python3
"""Writes the seeds of the restore archive fuzz target from a real export.

    split_export_seeds.py EXPORT.zip

EXPORT.zip is an archive written by the program's own export (bq-invoke
export_app_data over a small library). The target reads its first byte as
the part the rest is: 0 the manifest, 1 the file map, 2 the database, 3 the
whole archive. One seed per part goes to restore_archive/, replacing what is
there. The database is compacted again with small pages, and the books'
files are left out of the whole-archive seed, so that each seed stays well
under the fuzzer's input limit.
"""
import io
import os
import sqlite3
import sys
import tempfile
import zipfile

ROOT = os.path.dirname(os.path.abspath(__file__))


def main():
    source = zipfile.ZipFile(sys.argv[1])
    folder = os.path.join(ROOT, "restore_archive")
    os.makedirs(folder, exist_ok=True)
    for name in os.listdir(folder):
        os.remove(os.path.join(folder, name))

    def write(name, selector, data):
        with open(os.path.join(folder, name), "wb") as out:
            out.write(bytes([selector]) + data)

    write("manifest", 0, source.read("manifest.json"))
    write("file-map", 1, source.read("files/file-map.json"))
    with tempfile.TemporaryDirectory() as scratch:
        database = os.path.join(scratch, "data.db")
        with open(database, "wb") as out:
            out.write(source.read("data/data.db"))
        connection = sqlite3.connect(database)
        connection.execute("PRAGMA page_size = 512")
        connection.execute("VACUUM")
        connection.close()
        with open(database, "rb") as compacted:
            small_database = compacted.read()
    write("database", 2, small_database)
    whole = io.BytesIO()
    with zipfile.ZipFile(whole, "w") as archive:
        for info in source.infolist():
            if info.filename == "data/data.db":
                data = small_database
            elif info.filename.startswith("files/books/"):
                data = b""
            else:
                data = source.read(info)
            archive.writestr(info, data, compress_type=info.compress_type)
    write("archive", 3, whole.getvalue())


if __name__ == "__main__":
    main()
