#!/usr/bin/env python3
"""Times phrase queries with SQLite FTS5 over the chunks that a phrase search
benchmark (bq_chinese_phrase_search_bench, bq_english_phrase_search_bench)
indexed, for comparison with our search.

  fts5_phrase.py CHUNKS QUERIES DATABASE ROUNDS [TOKENIZER] [--filled]
                 [--counts=PATH]

TOKENIZER is the FTS5 tokenizer ("trigram" when not given; the English
benchmark asks for "porter unicode61").

A phrase query in FTS5 finds only the chunks that hold the phrase (a few
per phrase here), where our search gives the 20 best passages: those with
the phrase first, then those that hold its words apart. --filled asks FTS5
that question too: the phrase, then (while fewer than 20 chunks are found)
all of the phrase's parts, then any of them, each time the best by bm25 not
found yet, each with its snippet. The parts are the words for a word
tokenizer and the overlapping three-character pieces for the trigram one,
which cannot match anything shorter, so a three-character phrase is not
filled.

--counts=PATH writes the number of chunks found for each phrase, one a line
in the order of QUERIES, so that our search can be asked for as many hits
as FTS5 gave (with the trigram tokenizer a phrase's parts find fewer than
20 chunks for many phrases, and none for a phrase of two characters).

CHUNKS holds one chunk a line (book, section, chunk, text, separated by
tabs), QUERIES one phrase a line. The table is built in DATABASE when it is
not there yet. Each round asks every phrase once, as our search is asked:
the 20 best chunks by bm25, each with its snippet. Prints one JSON object,
with the processor time this process spent per query over the rounds.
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


def quoted(text):
    return '"' + text.replace('"', '""') + '"'


def parts(query, tokenizer):
    if tokenizer == "trigram":
        return [query[i:i + 3] for i in range(len(query) - 2)]
    return query.split()


def filled(db, sql, query, tokenizer):
    """The chunks of the phrase, then of all its parts, then of any, to 20."""
    found = {}
    pieces = [quoted(p) for p in dict.fromkeys(parts(query, tokenizer))]
    asked = [quoted(query)]
    if len(pieces) > 1:
        asked += [" AND ".join(pieces), " OR ".join(pieces)]
    for match in asked:
        if len(found) >= 20:
            break
        for row in db.execute(sql, (match, 20 + len(found))).fetchall():
            found.setdefault(row[:3], row)
            if len(found) >= 20:
                break
    return list(found.values())


def main():
    flags = [a for a in sys.argv[1:] if a.startswith("--")]
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    fill = "--filled" in flags
    counts_path = next((a[len("--counts="):] for a in flags if a.startswith("--counts=")), None)
    chunks_path, queries_path, db_path, rounds = args[0:4]
    tokenizer = args[4] if len(args) > 4 else "trigram"
    fresh = not os.path.exists(db_path)
    db = sqlite3.connect(db_path)
    build_s = build(db, chunks_path, tokenizer) if fresh else 0.0
    with open(queries_path, encoding="utf-8") as f:
        queries = [line.rstrip("\n") for line in f if line.strip()]
    sql = ("SELECT book, section, chunk, bm25(chunks), "
           "snippet(chunks, 3, '[', ']', '…', 24) "
           "FROM chunks WHERE chunks MATCH ? ORDER BY rank LIMIT ?")

    def ask(q):
        if fill:
            return filled(db, sql, q, tokenizer)
        return db.execute(sql, (quoted(q), 20)).fetchall()

    # One round unmeasured, so that both sides start with a warm cache.
    for q in queries:
        ask(q)
    times = []
    hits = 0
    found = [0] * len(queries)
    cpu_start = time.process_time()
    for _ in range(int(rounds)):
        for i, q in enumerate(queries):
            start = time.perf_counter()
            rows = ask(q)
            times.append((time.perf_counter() - start) * 1000)
            hits += len(rows)
            found[i] = len(rows)
    cpu_ms = (time.process_time() - cpu_start) * 1000 / len(times)
    times.sort()
    if counts_path:
        with open(counts_path, "w", encoding="utf-8") as f:
            f.write("".join(f"{n}\n" for n in found))
    print(json.dumps({
        "p50_ms": statistics.median(times),
        "p95_ms": times[min(len(times) - 1, len(times) * 95 // 100)],
        "p99_ms": times[min(len(times) - 1, len(times) * 99 // 100)],
        "queries": len(queries),
        "hits_per_query": hits / len(times),
        "cpu_ms_per_query": cpu_ms,
        "build_s": build_s,
        "sqlite": sqlite3.sqlite_version,
        "tokenizer": tokenizer,
        "filled": fill,
    }))


if __name__ == "__main__":
    main()
