#!/usr/bin/env python3
"""Times phrase queries with SQLite FTS5 over the chunks that a phrase search
benchmark (bq_chinese_phrase_search_bench, bq_english_phrase_search_bench)
indexed, for comparison with our search.

  fts5_phrase.py CHUNKS QUERIES DATABASE ROUNDS [TOKENIZER]

TOKENIZER is the FTS5 tokenizer ("trigram" when not given; the English
benchmark asks for "porter unicode61").

CHUNKS holds one chunk a line (book, section, chunk, text, separated by
tabs), QUERIES one phrase a line. The table is built in DATABASE when it is
not there yet. Each round asks every phrase once, as our search is asked:
the 20 best chunks by bm25, each with its snippet. Prints one JSON object.
"""

import json
import os
import sqlite3
import statistics
import sys
import time


def build(db, chunks_path, tokenizer):
    start = time.perf_counter()
    db.execute("CREATE VIRTUAL TABLE chunks USING fts5("
               "book UNINDEXED, section UNINDEXED, chunk UNINDEXED, text, "
               "tokenize = '" + tokenizer + "')")
    with open(chunks_path, encoding="utf-8") as f:
        rows = (line.rstrip("\n").split("\t", 3) for line in f)
        db.executemany("INSERT INTO chunks (book, section, chunk, text) VALUES (?, ?, ?, ?)",
                       rows)
    db.execute("INSERT INTO chunks (chunks) VALUES ('optimize')")
    db.commit()
    return time.perf_counter() - start


def main():
    chunks_path, queries_path, db_path, rounds = sys.argv[1:5]
    tokenizer = sys.argv[5] if len(sys.argv) > 5 else "trigram"
    fresh = not os.path.exists(db_path)
    db = sqlite3.connect(db_path)
    build_s = build(db, chunks_path, tokenizer) if fresh else 0.0
    with open(queries_path, encoding="utf-8") as f:
        queries = [line.rstrip("\n") for line in f if line.strip()]
    sql = ("SELECT book, section, chunk, bm25(chunks), "
           "snippet(chunks, 3, '[', ']', '…', 24) "
           "FROM chunks WHERE chunks MATCH ? ORDER BY rank LIMIT 20")
    # One round unmeasured, so that both sides start with a warm cache.
    for q in queries:
        db.execute(sql, ('"' + q.replace('"', '""') + '"',)).fetchall()
    times = []
    hits = 0
    for _ in range(int(rounds)):
        for q in queries:
            start = time.perf_counter()
            rows = db.execute(sql, ('"' + q.replace('"', '""') + '"',)).fetchall()
            times.append((time.perf_counter() - start) * 1000)
            hits += len(rows)
    times.sort()
    print(json.dumps({
        "p50_ms": statistics.median(times),
        "p95_ms": times[min(len(times) - 1, len(times) * 95 // 100)],
        "p99_ms": times[min(len(times) - 1, len(times) * 99 // 100)],
        "queries": len(queries),
        "hits_per_query": hits / len(times),
        "build_s": build_s,
        "sqlite": sqlite3.sqlite_version,
        "tokenizer": tokenizer,
    }))


if __name__ == "__main__":
    main()
