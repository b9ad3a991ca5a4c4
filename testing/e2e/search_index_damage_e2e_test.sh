#!/usr/bin/env bash
# End to end: a search index whose files were cut short or overwritten on
# disk (a crash of the machine, a failing disk, a copy cut off) mends
# itself. Each case damages the index of an imported library and asks a
# run of bq-invoke for a search: the search does not fail, and by the end
# of the next start (the program's own start-up pass) the index is built
# again, every book's index job done and every book found by its own word.
#   search_index_damage_e2e_test.sh BQ_INVOKE
set -euo pipefail
export LC_ALL=C.UTF-8
command -v python3 >/dev/null || { echo "SKIP: python3 is missing"; exit 0; }
PYTHONPATH="$(dirname "$0")" python3 - "$1" <<'PY'
import atexit, os, random, shutil, sqlite3, subprocess, sys, tempfile
from bq_calls import call, fail, import_markdown_books

bq = sys.argv[1]
work = tempfile.mkdtemp()
if not os.environ.get("KEEP"):
    atexit.register(shutil.rmtree, work, True)
folder = f"{work}/books"
os.makedirs(folder)

# Enough distinct words that each shard's postings fill many blocks.
rng = random.Random(11)
letters = "abcdefghijklmnopqrstuvwxyz"
books = []
for i in range(8):
    words = [''.join(rng.choice(letters) for _ in range(rng.randint(4, 9))) for _ in range(6000)]
    books.append((f"Tale {i}", " ".join(words) + f"\n\nkeepsake{i}q\n"))


def index_files(data, name):
    """The index's files of that name, in its shards and runs, largest first."""
    index = f"{data}/.fulltext_index"
    return sorted((f"{index}/{d}/{name}" for d in os.listdir(index)
                   if os.path.exists(f"{index}/{d}/{name}")),
                  key=os.path.getsize, reverse=True)


def cut_postings(fraction):
    def cut(data):
        path = index_files(data, "postlist.glass")[0]
        os.truncate(path, max(8192, int(os.path.getsize(path) * fraction)))
    return cut


def overwrite_pair_postings(data):
    path = index_files(data, "pair-postings")[0]
    with open(path, "r+b") as f:
        f.seek(64)
        f.write(bytes(rng.randrange(256) for _ in range(2048)))


def jobs(data):
    db = sqlite3.connect(f"{data}/data.db", timeout=10)
    try:
        return db.execute("SELECT status, COUNT(*) FROM book_index_jobs GROUP BY status").fetchall()
    finally:
        db.close()


# Cut to a third, the postings lose blocks a search reads; cut to their
# first block, those their opening reads.
for name, damage in [("postings cut to a third", cut_postings(1 / 3)),
                     ("postings cut to one block", cut_postings(0)),
                     ("pair postings overwritten", overwrite_pair_postings)]:
    data = f"{work}/{name.replace(' ', '-')}"
    import_markdown_books(bq, data, folder, books)
    hits, _ = call(bq, data, "search_text", {"query": "keepsake3q"}, wait=True)
    if not hits:
        fail(f"{name}: the undamaged index does not find its book")
    damage(data)
    reply, _ = call(bq, data, "search_text", {"query": "keepsake5q"}, wait=True)
    if isinstance(reply, dict) and "error" in reply:
        fail(f"{name}: the search on the damaged index failed: {reply}")
    if subprocess.run([bq, "--data-dir", data, "--wait"], capture_output=True,
                      timeout=120).returncode != 0:
        fail(f"{name}: the start after the damage failed")
    if jobs(data) != [("done", len(books))]:
        fail(f"{name}: the index was not built again: {jobs(data)}")
    for i in range(len(books)):
        hits, _ = call(bq, data, "search_text", {"query": f"keepsake{i}q"})
        if not isinstance(hits, list) or [h["book_title"] for h in hits] != [f"Tale {i}"]:
            fail(f"{name}: keepsake{i}q after the rebuild: {hits}")
    print(f"{name}: built again, every book found")
print("search index damage e2e: ok")
PY
