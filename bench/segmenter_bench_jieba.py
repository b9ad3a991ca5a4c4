#!/usr/bin/env python3
"""Times python3-jieba's search mode on the text `bq_segmenter_bench
--write-text=PATH` wrote, for comparison with our segmenter."""

import logging
import sys
import time

import jieba

jieba.setLogLevel(logging.WARNING)
with open(sys.argv[1], encoding="utf-8") as f:
    text = f.read()
jieba.initialize()
start = time.perf_counter()
list(jieba.cut_for_search(text, HMM=True))
seconds = time.perf_counter() - start
size = len(text.encode("utf-8"))
print(f"jieba cut_for_search: {size / seconds / 1e6:.2f} MB/s "
      f"({size} bytes in {seconds:.3f} s)")
