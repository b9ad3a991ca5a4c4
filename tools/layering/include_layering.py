#!/usr/bin/env python3
"""Fails when a source of the program includes a header of a higher layer.

Data flows one way: formats -> storage -> library operations -> services ->
commands. Each folder below maps to a layer; a file may include headers of
its own layer and of the layers below it. Tests (*_test.cpp) and the test,
benchmark, fuzz and tool folders may include anything; a helper of several
tests that sits in a program folder keeps to that folder's layer, so it
cannot reach testing/ (such helpers belong under testing/).

Usage: include_layering.py [REPOSITORY_ROOT]
       include_layering.py --self-test
"""

import os
import re
import sys
import tempfile

# (folder, layer); the longest folder that holds a path gives its layer.
LAYERS = [
    ("core/utils", 0),
    ("core/json", 1),
    ("formats", 2),
    ("core/domain", 3),
    ("core/search", 3),
    ("core/net", 3),
    ("core/sync/records", 3),
    ("core/db", 4),
    ("core/sync/local_state", 5),
    ("core/sync/storage", 5),
    ("core/sync/providers", 5),
    ("core/sync/log", 5),
    ("core/sync/engine", 6),
    ("core/library", 6),
    ("core/sync/apply", 7),
    ("core/services", 8),
    ("core/ai", 8),
    ("app", 9),
]
# The account scope's push claims and pulled-record apply (the bq_sync_account
# library, linked above the library operations) still sit in the bookkeeping
# folder; they may reach the library until they move to core/sync/apply.
ALLOWED = {
    ("core/sync/local_state/account_push.cpp", "core/library"),
    ("core/sync/local_state/progress_pull.cpp", "core/library"),
}
# Anything outside the folders above (testing/, bench/, fuzz/, tools/, ...).
TOP = 100

SOURCE = re.compile(r"\.(h|hpp|cc|cpp)$")
TEST = re.compile(r"_test\.cpp$")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def layer_of(path):
    best = None
    for folder, layer in LAYERS:
        if path == folder or path.startswith(folder + "/"):
            if best is None or len(folder) > len(best[0]):
                best = (folder, layer)
    return best if best else (path.split("/")[0], TOP)


def violations(root):
    for folder, _ in LAYERS:
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, folder)):
            dirnames.sort()
            for name in sorted(filenames):
                if not SOURCE.search(name) or TEST.search(name):
                    continue
                full = os.path.join(dirpath, name)
                rel = os.path.relpath(full, root).replace(os.sep, "/")
                own_folder, own = layer_of(rel)
                with open(full, encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m or not os.path.exists(os.path.join(root, m.group(1))):
                            continue
                        their_folder, theirs = layer_of(m.group(1))
                        if theirs > own and (rel, their_folder) not in ALLOWED:
                            yield f"{rel}:{number}: {own_folder} includes {m.group(1)} ({their_folder})"


def self_test():
    """Runs the check over a small tree with known faults."""
    files = {
        "core/utils/text.h": "",
        "core/db/rows/a.cpp": '#include "core/library/b.h"\n#include "core/utils/text.h"\n',
        "core/db/rows/a_test.cpp": '#include "core/services/c.h"\n#include "testing/w.h"\n',
        "core/db/rows/rows_test_support.h": '#include "testing/w.h"\n',
        "core/library/b.h": '#include "core/db/rows/a.h"\n#include "core/library/missing.h"\n',
        "core/db/rows/a.h": "",
        "core/services/c.h": '#include "app/d.h"\n',
        "app/d.h": '#include "core/services/c.h"\n',
        "testing/w.h": '#include "app/d.h"\n',
    }
    expected = [
        "core/db/rows/a.cpp:1: core/db includes core/library/b.h (core/library)",
        "core/db/rows/rows_test_support.h:1: core/db includes testing/w.h (testing)",
        "core/services/c.h:1: core/services includes app/d.h (app)",
    ]
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
            with open(os.path.join(root, path), "w", encoding="utf-8") as f:
                f.write(text)
        found = sorted(violations(root))
    if found != expected:
        print("expected:", *expected, "found:", *found, sep="\n  ")
        return 1
    return 0


def main():
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "../..")
    found = list(violations(os.path.abspath(root)))
    for v in found:
        print(v)
    if found:
        print(f"{len(found)} include(s) run from a lower layer into a higher one")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
