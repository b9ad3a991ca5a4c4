#!/usr/bin/env bash
# End to end: work cut off loses nothing. A library of text books (four
# large ones, so that indexing is long) is imported through bq-invoke and cut
# off at several points of its indexing, by kill -9 and by SIGTERM: the
# database stays whole, no book goes, a SIGTERM'd run exits 0 within a few
# seconds leaving no job running, and the next start finishes every index
# job without counting the cut-off runs as failed attempts; then every book
# answers a search for its own word. An export of the library, and one of a
# book's own file, are killed while they prepare their file: the earlier
# export at that path stays as it was and the next start sweeps the
# workspace; a SIGTERM'd export exits 0 and leaves a whole file. A book saved
# into a folder and killed midway leaves no part of it under any name there,
# and nothing the start does not sweep.
#   index_kill_e2e_test.sh BQ_INVOKE
set -euo pipefail
export LC_ALL=C.UTF-8
command -v python3 >/dev/null || { echo "SKIP: python3 is missing"; exit 0; }
PYTHONPATH="$(dirname "$0")" python3 - "$1" <<'PY'
import atexit, hashlib, json, os, random, shutil, signal, sqlite3, subprocess, sys, tempfile, time, zipfile
from bq_calls import fail

bq = sys.argv[1]
work = tempfile.mkdtemp()
if not os.environ.get("KEEP"):
    atexit.register(shutil.rmtree, work, True)
data, books_dir, out = f"{work}/data", f"{work}/books", f"{work}/out"
os.makedirs(books_dir)
os.makedirs(out)


def rows(sql):
    db = sqlite3.connect(f"{data}/data.db", timeout=10)
    try:
        return db.execute(sql).fetchall()
    finally:
        db.close()


def index_jobs():
    return dict(rows("SELECT status, COUNT(*) FROM book_index_jobs GROUP BY status"))


log = open(f"{work}/bq.log", "ab")


def bq_run(*args):
    return subprocess.Popen([bq, "--data-dir", data, "--cache-dir", f"{work}/cache", *args],
                            stdout=subprocess.DEVNULL, stderr=log)


def wait_for(what, ready, bound=60.0, pause=0.002):
    end = time.monotonic() + bound
    while time.monotonic() < end:
        if ready():
            return
        time.sleep(pause)
    log.flush()
    with open(f"{work}/bq.log", "rb") as f:
        last = f.read()[-2000:].decode(errors="replace")
    fail(f"never {what}; the log ends with:\n{last}")


def exited_within(proc, bound):
    """The exit status, or a failure when the process outlives the bound."""
    try:
        return proc.wait(timeout=bound)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        fail(f"still running {bound} s after SIGTERM")


# Each book holds one word found nowhere else.
words = {}
rng = random.Random(7)
vocabulary = ["harbour", "tide", "lantern", "rope", "gull", "quay", "sail", "mast", "keel", "net"]
for i in range(4):
    path = f"{books_dir}/large{i}.txt"
    with open(path, "w") as f:
        f.write(f"Large Tale {i}\n\n")
        for chapter in range(40):
            f.write(f"Chapter {chapter + 1}\n\n")
            for _ in range(400):
                f.write(" ".join(rng.choice(vocabulary) for _ in range(12)) + ".\n")
        f.write(f"\nfarewell{i}x\n")
    words[path] = f"farewell{i}x"
for i in range(40):
    path = f"{books_dir}/short{i}.md"
    with open(path, "w") as f:
        f.write(f"# Short Tale {i}\n\nThe gull of tale {i} saw shortword{i}y.\n")
    words[path] = f"shortword{i}y"
imported = json.dumps({"filePaths": sorted(words), "syncChoice": "local"})

# 1. Indexing cut off: kill -9 and SIGTERM in turn, each once more jobs are
# done and one is running.
# A round cuts only once its own run has ended a job: a kill -9 leaves the
# job it cut off 'running' until the next start, and jobs end in batches, so
# the counts alone may already stand at the cut point as the program starts.
# A quit lets the batches in work end, so a late round may find every job
# done, or see them all end before it cuts: the rounds stop there once
# enough of them have cut a run off.
known = set()
cuts = 0
for round, at in enumerate([1, 4, 8, 14, 20, 28]):
    done_before = index_jobs().get("done", 0) if os.path.exists(f"{data}/data.db") else 0
    if cuts >= 3 and done_before == len(words):
        break
    proc = bq_run("--wait", "import_and_process_books", imported)
    def cut_point():
        if proc.poll() is not None or not os.path.exists(f"{data}/data.db"):
            return proc.poll() is not None
        try:
            jobs = index_jobs()
        except sqlite3.OperationalError:
            return False
        done = jobs.get("done", 0)
        return done >= at and done > done_before and jobs.get("running", 0) > 0
    wait_for(f"round {round}: {at} books indexed with one in work", cut_point)
    if proc.poll() is not None:
        # Jobs end in batches: on a busy machine the last ones may all end
        # between two looks, once enough rounds have cut a run off.
        if cuts < 3 or proc.returncode != 0:
            fail(f"round {round}: the import ended before it was cut off ({index_jobs()})")
        books = {uuid for (uuid,) in rows("SELECT uuid FROM books")}
        if not known <= books:
            fail(f"round {round}: books lost {known - books}")
        known = books
        break
    if round % 2 == 0:
        proc.send_signal(signal.SIGKILL)
        proc.wait()
    else:
        proc.send_signal(signal.SIGTERM)
        status = exited_within(proc, 10)
        if status != 0:
            fail(f"round {round}: SIGTERM exit status {status}")
        if index_jobs().get("running", 0) != 0:
            fail(f"round {round}: a clean quit left jobs running: {index_jobs()}")
    check = rows("PRAGMA integrity_check")
    if check != [("ok",)]:
        fail(f"round {round}: integrity {check}")
    books = {uuid for (uuid,) in rows("SELECT uuid FROM books")}
    if not known <= books:
        fail(f"round {round}: books lost {known - books}")
    known = books
    cuts += 1
    print(f"round {round}: cut at {at} done; index jobs {index_jobs()}")

start = bq_run("--wait")
if start.wait(timeout=120) != 0:
    fail("the start after the cut-offs failed")
if len(known) != len(words) or rows("SELECT COUNT(*) FROM books") != [(len(words),)]:
    fail(f"books {rows('SELECT COUNT(*) FROM books')} of {len(words)}")
if index_jobs() != {"done": len(words)}:
    fail(f"index jobs left {rows('SELECT status, attempt_count, last_error FROM book_index_jobs WHERE status <> ' + chr(39) + 'done' + chr(39))}")
# A run cut off is given back, not spent as an attempt.
spent = rows("SELECT MAX(attempt_count) FROM book_index_jobs")[0][0]
if spent != 1:
    fail(f"a job was charged {spent} attempts for runs cut off")
if rows("PRAGMA integrity_check") != [("ok",)]:
    fail("integrity after the start")
for path, word in words.items():
    found = subprocess.run([bq, "--data-dir", data, "--cache-dir", f"{work}/cache", "--wait",
                            "search_text", json.dumps({"query": word})],
                           capture_output=True, text=True, timeout=60).stdout
    if f"<mark>{word}</mark>" not in found:
        fail(f"{os.path.basename(path)}: no hit for {word}: {found[-300:]}")
staged = [p for p in os.listdir(f"{data}/src/incoming")] if os.path.isdir(f"{data}/src/incoming") else []
if staged:
    fail(f"staged files left {staged}")

# 2. Exports killed as soon as their workspace is there, beside an earlier
# export at the same path: the library's archive, and a book's own file.
def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def workspaces():
    return [n for n in os.listdir(out) if n.startswith(".brindlequay-save-")]


def caught(round, what, run, ready, ended=lambda: None):
    """A run of `run` while `ready()` holds, waited for without pauses so that
    the kill falls as soon as it does. A run that ends before (after which
    `ended` is called) is run again, 40 times at most."""
    for attempt in range(40):
        proc = run()
        wait_for(f"{round}: {what}", lambda: ready() or proc.poll() is not None, pause=0)
        if proc.poll() is None:
            return proc
        if proc.returncode != 0:
            fail(f"{round}: the save failed ({proc.returncode})")
        ended()
    fail(f"{round}: ended before it was cut off, 40 times")


large = rows("SELECT uuid FROM books ORDER BY size DESC LIMIT 1")[0][0]
exports = [("export_app_data", {"outputPath": f"{out}/library.zip"}),
           ("export_book_source_to_file", {"bookUuid": large, "outputPath": f"{out}/book.txt"})]
kill, term = signal.SIGKILL, signal.SIGTERM
for command, payload in exports:
    target = payload["outputPath"]
    run = lambda: bq_run("--wait", command, json.dumps(payload))
    if run().wait(timeout=120) != 0:
        fail(f"the first {command} failed")
    good = digest(target)
    for n, sig in enumerate([kill, term, kill, kill, term, kill, kill, kill]):
        round = f"{command} {n}"
        # A save quick enough to end before the kill (the book's file is
        # small) leaves its whole file, the one to keep.
        def kept():
            global good
            good = digest(target)
        proc = caught(round, "a workspace", run, workspaces, kept)
        proc.send_signal(sig)
        if sig == term:
            status = exited_within(proc, 10)
            if status != 0:
                fail(f"{round}: SIGTERM exit status {status}")
            if workspaces():
                fail(f"{round}: a clean quit left {workspaces()}")
            if target.endswith(".zip"):
                with zipfile.ZipFile(target) as z:
                    if z.testzip() is not None:
                        fail(f"{round}: the archive is damaged")
                good = digest(target)
            elif digest(target) != good:
                fail(f"{round}: the book's file changed")
        else:
            proc.wait()
            if digest(target) != good:
                fail(f"{round}: the earlier export was overwritten by a cut-off one")
            if bq_run("--wait").wait(timeout=120) != 0:
                fail(f"{round}: the start after the kill failed")
            if workspaces():
                fail(f"{round}: the start left {workspaces()}")

# 3. A book saved into a folder, killed midway: the copy takes a free name
# only once whole, so no name there holds part of the book, and what the
# cut-off copy left is swept at the next start (its hidden file stayed for
# good before).
folder = f"{work}/folder"
os.makedirs(folder)
save_into = lambda: bq_run("--wait", "export_book_source_to_directory",
                           json.dumps({"bookUuid": large, "directoryPath": folder}))
if save_into().wait(timeout=120) != 0:
    fail("the first save into a folder failed")
whole = {digest(f"{folder}/{n}") for n in os.listdir(folder)}
if len(whole) != 1:
    fail(f"the first save into a folder left {os.listdir(folder)}")
# Whatever the copy puts in the folder before it has a name.
staged = lambda: [name for name in os.listdir(folder) if name.startswith(".")]
for n in range(6):
    round = f"folder save {n}"
    proc = caught(round, "a hidden copy", save_into, staged)
    proc.send_signal(kill)
    proc.wait()
    if bq_run("--wait").wait(timeout=120) != 0:
        fail(f"{round}: the start after the kill failed")
    if staged():
        fail(f"{round}: the start left {staged()}")
    cut = [name for name in os.listdir(folder) if digest(f"{folder}/{name}") not in whole]
    if cut:
        fail(f"{round}: part of the book under {cut}")
print("index kill e2e: ok")
PY
