#!/usr/bin/env python3
"""Builds an FTS5 trigram table from the chunks of
bq_chinese_index_build_bench, as fts5_phrase.py builds it, and prints the
seconds it took.

  fts5_trigram_build.py CHUNKS DATABASE
"""

import os
import sqlite3
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fts5_phrase import build  # noqa: E402


def main():
    chunks_path, db_path = sys.argv[1:3]
    db = sqlite3.connect(db_path)
    print(build(db, chunks_path, "trigram"))
    db.close()


if __name__ == "__main__":
    main()
