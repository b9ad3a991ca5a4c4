#!/usr/bin/env python3
"""Converts a word list (word frequency [tag] per line) and the BMES model
tables (Python literals `P = {...}`) into the segmenter's binary blob.

Layout, little endian:
  "BQZH0001", u64 total frequency, u32 node count n,
  u32 code point[n], u32 frequency[n], u32 first child[n + 1]
    (a trie in breadth-first order; the children of a node are contiguous
    and sorted by code point; node 0 is the root),
  f64 start[4], f64 transition[4 * 4] (states B, E, M, S; -inf when absent),
  u32 first emitted code point, u32 count c, f64 emission[4 * c].

With --without-han, the blob holds only the trie's nodes reached without a
Han ideograph (the words spelled without one and their prefixes), the whole
list's total, and no emission table: it cuts a text without Han ideographs
exactly as the whole blob does, in a few kilobytes.
"""

import ast
import math
import struct
import sys

STATES = "BEMS"
MIN_FLOAT = -3.14e100
EMIT_FIRST = 0x4E00
EMIT_LAST = 0x9FD5


def is_han(ch):
    return EMIT_FIRST <= ord(ch) <= EMIT_LAST


def read_table(path):
    with open(path, encoding="utf-8") as f:
        tree = ast.parse(f.read(), path)
    for node in tree.body:
        if isinstance(node, ast.Assign) and any(
                isinstance(t, ast.Name) and t.id == "P" for t in node.targets):
            return ast.literal_eval(node.value)
    sys.exit(f"{path}: no table P")


def read_words(path):
    freq = {}
    total = 0
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line:
                continue
            parts = line.split(" ")
            if len(parts) < 2:
                sys.exit(f"{path}:{number}: expected a word and a frequency")
            word, count = parts[0], int(parts[1])
            freq[word] = count
            total += count
    return freq, total


def build_trie(freq, without_han=False):
    prefixes = {}
    for word in freq:
        for end in range(1, len(word) + 1):
            if without_han and is_han(word[end - 1]):
                break
            prefixes.setdefault(word[:end], 0)
    for word, count in freq.items():
        if word in prefixes:
            prefixes[word] = count
    levels = {}
    for p in prefixes:
        levels.setdefault(len(p), []).append(p)
    ids = {"": 0}
    cps = [0]
    counts = [0]
    parents = [0]
    for length in sorted(levels):
        items = sorted((ids[p[:-1]], ord(p[-1]), p) for p in levels[length])
        for parent, cp, p in items:
            ids[p] = len(cps)
            cps.append(cp)
            counts.append(prefixes[p])
            parents.append(parent)
    n = len(cps)
    children = [0] * n
    for node in range(1, n):
        children[parents[node]] += 1
    first = [0] * (n + 1)
    first[0] = 1
    for node in range(n):
        first[node + 1] = first[node] + children[node]
    return cps, counts, first


def main():
    args = sys.argv[1:]
    without_han = args[:1] == ["--without-han"]
    if without_han:
        args = args[1:]
    if len(args) != 5:
        sys.exit("usage: make_segmenter_data.py [--without-han] DICT START TRANS EMIT OUT")
    dict_path, start_path, trans_path, emit_path, out_path = args
    freq, total = read_words(dict_path)
    cps, counts, first = build_trie(freq, without_han)
    start = read_table(start_path)
    trans = read_table(trans_path)
    emit = read_table(emit_path)

    out = bytearray(b"BQZH0001")
    out += struct.pack("<QI", total, len(cps))
    out += struct.pack(f"<{len(cps)}I", *cps)
    out += struct.pack(f"<{len(counts)}I", *counts)
    out += struct.pack(f"<{len(first)}I", *first)
    out += struct.pack("<4d", *(start.get(s, MIN_FLOAT) for s in STATES))
    out += struct.pack("<16d", *(trans.get(a, {}).get(b, -math.inf)
                                 for a in STATES for b in STATES))
    count = 0 if without_han else EMIT_LAST - EMIT_FIRST + 1
    out += struct.pack("<II", EMIT_FIRST if count else 0, count)
    for s in STATES:
        table = emit.get(s, {})
        out += struct.pack(f"<{count}d", *(table.get(chr(EMIT_FIRST + i), MIN_FLOAT)
                                           for i in range(count)))
    with open(out_path, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
