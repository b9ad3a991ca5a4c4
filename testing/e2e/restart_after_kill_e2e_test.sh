#!/usr/bin/env bash
# End to end: the program killed with kill -9 in the middle of its own work
# loses and doubles nothing, and its next start finishes what was cut off.
# An import of forty books of every format is cut off while files are
# copied, while covers are made and while books are indexed; after the next
# start and the same import asked again, each book is there once with its
# file and its cover, nothing is left staged, every queue has ended with no
# job running or failed in Activity, and the search index answers each
# book's own word once. A rebuild of the index and a deletion of half the
# library cut off end the same way, with nothing left of the deleted books.
# A restore cut off leaves the library as it was. Notes, highlights, a
# setting and the reading place written one after another and cut off keep
# every write that was answered, and fonts imported and cut off leave each
# listed font with its file and no file of no font. A Thoughts export cut off
# over an earlier one leaves that one whole and nothing staged beside it.
#   restart_after_kill_e2e_test.sh BQ_INVOKE BQ_TEST_BOOKS [PDFIUM_LIBRARY]
set -euo pipefail
export LC_ALL=C.UTF-8
command -v python3 >/dev/null || { echo "SKIP: python3 is missing"; exit 0; }
PYTHONPATH="$(dirname "$0")" python3 - "$@" <<'PY'
import atexit, glob, hashlib, json, os, shutil, signal, sqlite3, subprocess, sys, tempfile, threading, time, zipfile
from bq_calls import fail
from epub_zip import solid_png, write_one_page_book

bq, test_books = sys.argv[1], sys.argv[2]
pdfium = sys.argv[3] if len(sys.argv) > 3 and os.path.isfile(sys.argv[3]) else None
work = tempfile.mkdtemp()
if not os.environ.get("KEEP"):
    atexit.register(shutil.rmtree, work, True)
books_dir = f"{work}/books"
os.makedirs(books_dir)
log = open(f"{work}/bq.log", "ab")


def bq_args(data):
    args = [bq, "--data-dir", data, "--cache-dir", f"{work}/cache"]
    return args + (["--pdfium-library", pdfium] if pdfium else [])


def bq_run(data, *args, stdout=subprocess.DEVNULL, stdin=None):
    return subprocess.Popen(bq_args(data) + list(args), stdout=stdout, stdin=stdin, stderr=log)


def call(data, name, payload):
    out = subprocess.run(bq_args(data) + ["--wait", name, json.dumps(payload)],
                         capture_output=True, text=True, timeout=180)
    replies = [json.loads(line) for line in out.stdout.splitlines()
               if line and '"event"' not in line[:10]]
    if out.returncode != 0 or len(replies) != 1:
        fail(f"{name}: status {out.returncode}: {out.stdout[-600:]}")
    return replies[0]


def rows(data, sql):
    db = sqlite3.connect(f"{data}/data.db", timeout=10)
    try:
        return db.execute(sql).fetchall()
    finally:
        db.close()


def peek(data, sql):
    """A query of a database that may not be there yet or may be locked."""
    if not os.path.exists(f"{data}/data.db"):
        return None
    try:
        return rows(data, sql)
    except sqlite3.OperationalError:
        return None


def wait_for(what, ready, bound=120.0):
    end = time.monotonic() + bound
    while time.monotonic() < end:
        if ready():
            return
        time.sleep(0.001)
    log.flush()
    with open(f"{work}/bq.log", "rb") as f:
        last = f.read()[-2000:].decode(errors="replace")
    fail(f"never {what}; the log ends with:\n{last}")


# Forty books of seven formats, each but the comics with a word of its own.
words = {}  # path -> its word (None for a comic)
for i in range(6):
    for kind in ["epub", "pdf", "fb2", "md", "txt", "mobi"]:
        if kind == "pdf" and not pdfium:
            continue
        word = f"{kind}word{i}q"
        title = f"{kind.upper()} Tale {i}"
        path = f"{books_dir}/{kind}{i}.{kind}"
        if kind == "epub":
            write_one_page_book(path, title, title, f"<p>The harbour saw {word} at dawn.</p>", "p { margin: 0 }")
        elif kind == "pdf":
            subprocess.run([test_books, "pdf", path, title, "2", f"The harbour saw {word}"], check=True)
        elif kind == "fb2":
            open(path, "w").write(
                '<?xml version="1.0" encoding="UTF-8"?><FictionBook xmlns="http://www.gribuser.ru/xml/fictionbook/2.0">'
                f'<description><title-info><book-title>{title}</book-title><lang>en</lang></title-info></description>'
                f'<body><section><p>The harbour saw {word} at dawn.</p></section></body></FictionBook>')
        elif kind == "md":
            open(path, "w").write(f"# {title}\n\nThe harbour saw {word} at dawn.\n")
        elif kind == "txt":
            open(path, "w").write(f"{title}\n\nThe harbour saw {word} at dawn.\n" * 40)
        else:
            open(f"{work}/body.html", "w").write(f"<p>The harbour saw {word} at dawn.</p>")
            subprocess.run([test_books, "mobi-html", path, title, "Quay Writer", f"{work}/body.html"], check=True)
        words[path] = word
for i in range(40 - len(words)):
    path = f"{books_dir}/comic{i}.cbz"
    with zipfile.ZipFile(path, "w") as z:
        for page in range(3):
            z.writestr(f"{page:03}.png", solid_png(60, 90, (40 * page, 90 + i, 200)))
    words[path] = None
imported = {"filePaths": sorted(words), "syncChoice": "local"}


def count(data, sql):
    return peek(data, sql) or [(0,)]


def stage_counts(data):
    got = peek(data, "SELECT (SELECT COUNT(*) FROM book_import_jobs WHERE status = 'done'),"
                     " (SELECT COUNT(*) FROM book_import_jobs WHERE status NOT IN ('queued', 'done')),"
                     " (SELECT COUNT(*) FROM book_index_jobs WHERE status = 'done'),"
                     " (SELECT COUNT(*) FROM book_index_jobs WHERE status = 'running')")
    return got[0] if got else None


def covers_made(data):
    root = f"{data}/covers"
    return len(os.listdir(root)) if os.path.isdir(root) else 0


total = len(words)
# Where each import is cut off: (name, the state it is cut in).
cut_points = [
    ("files being copied", lambda d, c: c[1] > 0 and c[0] < total // 4),
    ("covers being made", lambda d, c: 0 < covers_made(d) < total // 2),
    ("a cover being written", lambda d, c: glob.glob(f"{d}/covers/*/.*.tmp")),
    ("a book's text being converted", lambda d, c: glob.glob(f"{d}/reader-cache/*/.*.tmp")),
    ("half the books stored", lambda d, c: c[0] >= total // 2 and c[1] > 0),
    ("books being indexed", lambda d, c: c[2] >= total // 3 and c[3] > 0),
]


def is_scrap(name):
    """A name the program's atomic writes give what they stage."""
    return name.endswith((".tmp", ".partial")) or name.startswith(".tmp")


def check_library(what, data, total, searched):
    """Each book once with its file and cover, nothing staged or half-written
    left, every queue ended, and each word of `searched` found once."""
    if rows(data, "PRAGMA integrity_check") != [("ok",)]:
        fail(f"{what}: integrity")
    books = rows(data, "SELECT uuid, path, cover_path FROM books")
    if len(books) != total:
        fail(f"{what}: {len(books)} books of {total}")
    stored = {n for n in os.listdir(f"{data}/src") if n != "incoming"}
    for area in ["covers", "md", "reader-cache"]:
        kept = set(os.listdir(f"{data}/{area}")) if os.path.isdir(f"{data}/{area}") else set()
        if kept - {uuid for uuid, _, _ in books}:
            fail(f"{what}: {area} keeps folders of no book {kept - {u for u, _, _ in books}}")
    for uuid, path, cover in books:
        if not path or not os.path.isfile(f"{data}/{path}"):
            fail(f"{what}: {uuid} has no file ({path})")
        if not cover or not os.path.isfile(f"{data}/{cover}"):
            fail(f"{what}: {uuid} has no cover ({cover})")
    if stored != {uuid for uuid, _, _ in books}:
        fail(f"{what}: stored files without a book {stored - {u for u, _, _ in books}}")
    staged = os.listdir(f"{data}/src/incoming") if os.path.isdir(f"{data}/src/incoming") else []
    if staged:
        fail(f"{what}: staged files left {staged}")
    # Whatever a write cut off left beside its file is swept by the start.
    scraps = [os.path.relpath(os.path.join(top, n), data) for top, dirs, files in os.walk(data)
              for n in files + dirs if is_scrap(n)]
    if scraps:
        fail(f"{what}: temporary files left {scraps}")
    left = rows(data, "SELECT 'import', status, last_error FROM book_import_jobs WHERE status <> 'done'"
                      " UNION ALL SELECT 'index', status, last_error FROM book_index_jobs WHERE status <> 'done'")
    if left:
        fail(f"{what}: jobs left {left}")
    spent = rows(data, "SELECT MAX(attempt_count) FROM book_index_jobs")[0][0]
    if spent != 1:
        fail(f"{what}: an index job was charged {spent} attempts for a run cut off")
    activity = call(data, "list_activity_jobs", {})
    if activity:
        fail(f"{what}: Activity shows {activity}")
    lines = "".join(f"search_text {json.dumps({'query': w})}\n" for w in searched)
    out = subprocess.run(bq_args(data) + ["--wait", "--batch", "-"], input=lines,
                         capture_output=True, text=True, timeout=180).stdout
    replies = [json.loads(line) for line in out.splitlines() if line and '"event"' not in line[:10]]
    if len(replies) != len(searched):
        fail(f"{what}: {len(replies)} search replies for {len(searched)} words")
    for word, hits in zip(searched, replies):
        if len(hits) != 1 or f"<mark>{word}</mark>" not in hits[0]["snippet"]:
            fail(f"{what}: the index answers {word} with {len(hits)} hits: {str(hits)[:300]}")


def fresh_copy(of):
    """A maker of copies of the library `of`."""
    def made():
        copy = tempfile.mkdtemp(dir=work)
        shutil.rmtree(copy)
        shutil.copytree(of, copy)
        return copy
    return made


def cut_off(name, fresh, command, payload, cut):
    """Runs `command` (or only the start, for None) in a library made by
    `fresh()` and kills it with kill -9 as soon as `cut(data)` holds; a run
    that ends first is tried again in a new library, 20 times at most.
    Returns the library."""
    for attempt in range(20):
        data = fresh()
        proc = bq_run(data, "--wait", *([command, json.dumps(payload)] if command else []))
        wait_for(f"{name}: the cut point", lambda: proc.poll() is not None or cut(data))
        if proc.poll() is None:
            proc.send_signal(signal.SIGKILL)
            proc.wait()
            return data
        if proc.returncode != 0:
            fail(f"{name}: {command} failed ({proc.returncode})")
    fail(f"{name}: {command} ended before it was cut off, 20 times")


def import_cut(cut):
    def at(data):
        counts = stage_counts(data)
        return counts is not None and cut(data, counts)
    return at


for name, cut in cut_points:
    data = cut_off(name, lambda: tempfile.mkdtemp(dir=work), "import_and_process_books", imported,
                   import_cut(cut))
    print(f"{name}: cut with import and index jobs {stage_counts(data)}, {covers_made(data)} covers")
    if bq_run(data, "--wait").wait(timeout=180) != 0:
        fail(f"{name}: the start after the kill failed")
    # The user asks for the same books again: the ones in the library are
    # known, the others (their jobs never stored) come in now.
    again = call(data, "import_and_process_books", imported)
    if len(again) != total:
        fail(f"{name}: the import again answered {again}")
    check_library(name, data, total, [w for w in words.values() if w])
library = data

# A rebuild of the search index cut off with part of the library indexed
# again, and cut off again as soon as the start after resumes it: the start
# after finishes it, and each book's word is found once.
name = "index rebuild cut off"
rebuilt = lambda d: (peek(d, "SELECT (SELECT COUNT(*) FROM book_index_jobs WHERE status = 'done'),"
                             " (SELECT COUNT(*) FROM book_index_jobs WHERE status IN ('queued', 'running'))")
                     or [(0, 0)])[0]
data = cut_off(name, fresh_copy(library), "rebuild_search_indexes", {},
               lambda d: rebuilt(d)[1] > 0 and rebuilt(d)[0] >= total // 3)
done_at_cut = rebuilt(data)[0]
print(f"{name}: index jobs done and left {rebuilt(data)}")
data = cut_off(f"{name} again", lambda: data, None, None, lambda d: rebuilt(d)[0] > done_at_cut)
if bq_run(data, "--wait").wait(timeout=180) != 0:
    fail(f"{name}: the start after the kill failed")
check_library(name, data, total, [w for w in words.values() if w])

# Half the library deleted at once, cut off once the books are gone from the
# library and before their files are: the next start leaves no file, folder
# or search document of a deleted book.
def uuid_of(path):
    with open(path, "rb") as f:
        return "sha256-" + hashlib.sha256(f.read()).hexdigest()


by_uuid = {uuid_of(path): word for path, word in words.items()}
if set(by_uuid) != {uuid for (uuid,) in rows(library, "SELECT uuid FROM books")}:
    fail("the books are not named by their files' digests")
gone = sorted(by_uuid)[: total // 2]
name = "deletion cut off between the rows and the files"
data = cut_off(name, fresh_copy(library), "delete_books", {"bookUuids": gone},
               lambda d: (peek(d, "SELECT COUNT(*) FROM books") or [(total,)])[0][0] < total
               and any(os.path.isdir(f"{d}/src/{uuid}") for uuid in gone))
if bq_run(data, "--wait").wait(timeout=180) != 0:
    fail(f"{name}: the start after the kill failed")
check_library(name, data, total - len(gone), [w for u, w in by_uuid.items() if w and u not in gone])
lines = "".join(f"search_text {json.dumps({'query': by_uuid[u]})}\n" for u in gone if by_uuid[u])
out = subprocess.run(bq_args(data) + ["--wait", "--batch", "-"], input=lines, capture_output=True, text=True,
                     timeout=180).stdout
if any(json.loads(line) for line in out.splitlines() if line and '"event"' not in line[:10]):
    fail(f"{name}: a deleted book is still found: {out[:300]}")
print(f"{name}: {total - len(gone)} books left, nothing of the deleted ones")

# A restore of the library's archive into another library, cut off while the
# archive's database is read, while its files are staged and while they are
# put in place: the other library stays as it was (or, past the merge, holds
# both), and the next start leaves no staged file; the restore asked again
# brings every book in once.
archive = f"{work}/library.zip"
call(library, "export_app_data", {"outputPath": archive})
other = f"{work}/other"
own_words = [f"ownword{i}z" for i in range(3)]
for i, word in enumerate(own_words):
    open(f"{books_dir}/own{i}.md", "w").write(f"# Own Tale {i}\n\nThe quay saw {word}.\n")
call(other, "import_and_process_books",
     {"filePaths": [f"{books_dir}/own{i}.md" for i in range(3)], "syncChoice": "local"})


def library_files(data):
    got = {}
    for uuid, path in rows(data, "SELECT uuid, path FROM books"):
        with open(f"{data}/{path}", "rb") as f:
            got[uuid] = hashlib.sha256(f.read()).hexdigest()
    return got


own = library_files(other)
restored = set(library_files(library)) | set(own)


fresh_other = fresh_copy(other)


def staged_restore(data, part):
    return glob.glob(f"{data}/restore-staging/*/{part}")


restore_points = [
    ("the archive's database being read", lambda d: glob.glob(f"{d}/tmp/brindlequay-restore-*.db")),
    ("the archive's files being staged", lambda d: len(staged_restore(d, "incoming/*")) >= 5),
    ("the staged files being put in place", lambda d: staged_restore(d, "install-journal")),
]
for name, cut in restore_points:
    name = f"restore cut off with {name}"
    data = cut_off(name, fresh_other, "restore_app_data", {"inputPath": archive}, cut)
    if bq_run(data, "--wait").wait(timeout=180) != 0:
        fail(f"{name}: the start after the kill failed")
    now = library_files(data)
    if now != own and set(now) != restored:
        fail(f"{name}: the library holds {len(now)} books, neither as it was nor restored")
    if any(now[uuid] != digest for uuid, digest in own.items()):
        fail(f"{name}: a book's file of the library changed")
    if os.path.isdir(f"{data}/restore-staging") and os.listdir(f"{data}/restore-staging"):
        fail(f"{name}: the start left {os.listdir(f'{data}/restore-staging')}")
    if glob.glob(f"{data}/tmp/brindlequay-restore-*"):
        fail(f"{name}: the start left the archive's database copy")
    print(f"{name}: {'as it was' if now == own else 'restored'}")
    call(data, "restore_app_data", {"inputPath": archive})
    check_library(name, data, len(restored), own_words + [w for w in words.values() if w])

# Notes, highlights, a setting and the reading place written one after
# another, as fast as the program answers, and cut off after a number of
# answers: after the next start each holds at least its last answered write,
# the highlights are the ones written up to some point, each once, and the
# note is one note.
writes = f"{work}/writes"
call(writes, "import_and_process_books", {"filePaths": [f"{books_dir}/own0.md"], "syncChoice": "local"})
book = rows(writes, "SELECT uuid FROM books")[0][0]


def note_input(version, note=None):
    got = {"title": "Kept", "content": f"<div>version {version}</div>", "note_type": "note_v2_rich_blocks",
           "blocks": [], "replace_blocks": True}
    return dict(got, note_uuid=note) if note else got


note = call(writes, "save_note_document", {"input": note_input(-1)})["note"]["uuid"]
kinds = ["highlight", "note", "setting", "place"]


def write_line(i, kind):
    if kind == "highlight":
        return "apply_book_highlight_appearance", {
            "bookUuid": book, "matchingCfiRanges": [],
            "payload": {"cfi_range": f"epubcfi(/6/2!/4/2,/1:{i},/1:{i + 1})", "text": f"t{i}",
                        "color": "yellow", "source_type": "reader"}}
    if kind == "note":
        return "save_note_document", {"input": note_input(i, note)}
    if kind == "setting":
        return "update_setting", {"key": "app.color_tone_hue", "value": str(i % 360)}
    return "record_book_reading_location", {
        "bookUuid": book, "location": {"cfi": f"epubcfi(/6/2!/4/{2 * i + 2})", "percentage": i / 10000}}


def held():
    """The round of each kind's last write the library holds."""
    ranges = [r for (r,) in rows(writes, "SELECT cfi_range FROM book_highlights WHERE deleted_at IS NULL")]
    made = sorted(int(r.split(",/1:")[1]) for r in ranges)
    (content,), = rows(writes, f"SELECT content FROM notes WHERE uuid = '{note}'")
    hue = rows(writes, "SELECT value FROM settings WHERE key = 'app.color_tone_hue'")
    place = rows(writes, f"SELECT last_percentage FROM book_stats WHERE last_percentage IS NOT NULL AND book_uuid = '{book}'")
    return (made, int(content.split("version ")[1].split("<")[0]), int(hue[0][0]) if hue else None,
            round(place[0][0] * 10000) if place else -1)


first = 0
for answers in [3, 41, 230]:
    rounds = range(first, first + 400)
    proc = bq_run(writes, "--batch", "-", stdout=subprocess.PIPE, stdin=subprocess.PIPE)
    lines = "".join(f"{name} {json.dumps(payload)}\n" for i in rounds for name, payload in
                    (write_line(i, kind) for kind in kinds)).encode()

    def feed(lines=lines, stdin=proc.stdin):
        # From a thread of its own: the replies are read meanwhile.
        try:
            stdin.write(lines)
            stdin.close()
        except (BrokenPipeError, ValueError):
            pass
    feeder = threading.Thread(target=feed)
    feeder.start()
    answered = []
    while len(answered) < answers:
        line = proc.stdout.readline()
        if not line:
            fail(f"writes: bq-invoke ended after {len(answered)} answers")
        reply = json.loads(line)
        if isinstance(reply, dict) and "event" in reply:
            continue
        if isinstance(reply, dict) and "error" in reply:
            fail(f"writes: a write failed: {reply}")
        answered.append(reply)
    proc.send_signal(signal.SIGKILL)
    proc.wait()
    feeder.join()
    proc.stdout.close()
    if bq_run(writes, "--wait").wait(timeout=180) != 0:
        fail("writes: the start after the kill failed")
    if rows(writes, "PRAGMA integrity_check") != [("ok",)]:
        fail("writes: integrity")
    # The last answered round of each kind: answer n is round first + n // 4
    # of kinds[n % 4].
    last = {kind: max([first + n // 4 for n in range(answers) if kinds[n % 4] == kind], default=None)
            for kind in kinds}
    made, version, hue, place = held()
    top = max(made)
    if made != list(range(0, top + 1)):
        fail(f"writes cut after {answers}: highlights {made[-5:]} are not each written once")
    for kind, got in [("highlight", top), ("note", version), ("place", place)]:
        if last[kind] is not None and got < last[kind]:
            fail(f"writes cut after {answers}: the {kind} is round {got}, {last[kind]} was answered")
    if last["setting"] is not None and hue not in {i % 360 for i in range(last["setting"], rounds[-1] + 1)}:
        fail(f"writes cut after {answers}: the setting is {hue}, {last['setting']} was answered")
    if len(rows(writes, "SELECT uuid FROM notes WHERE deleted_at IS NULL")) != 1:
        fail(f"writes cut after {answers}: notes {rows(writes, 'SELECT uuid, content FROM notes')}")
    print(f"writes cut after {answers} answers: highlight {top}, note {version}, setting {hue}, place {place}")
    # The next run goes on from the last round held, so that the
    # highlights stay numbered without a gap.
    first = top + 1

# Fonts imported, cut off with part of them stored: after the next start
# each font the library lists has its file, each file is a listed font's,
# and nothing half-written is left.
fonts = sorted(glob.glob("/usr/share/fonts/truetype/dejavu/*.ttf"))
if fonts:
    name = "font import cut off"
    listed = lambda d: len(peek(d, "SELECT id FROM user_fonts") or [])
    stored = lambda d: os.listdir(f"{d}/UserFonts") if os.path.isdir(f"{d}/UserFonts") else []
    data = cut_off(name, lambda: tempfile.mkdtemp(dir=work), "import_user_fonts", {"paths": fonts},
                   lambda d: len(stored(d)) >= 2 and listed(d) < len(fonts))
    if bq_run(data, "--wait").wait(timeout=180) != 0:
        fail(f"{name}: the start after the kill failed")
    kept = {f for (f,) in rows(data, "SELECT stored_filename FROM user_fonts")}
    if set(stored(data)) != kept:
        fail(f"{name}: fonts listed {sorted(kept)}, stored {sorted(stored(data))}")
    listing = call(data, "list_user_fonts", {})
    if len(listing) != len(kept):
        fail(f"{name}: the font list shows {len(listing)} of {len(kept)}")
    print(f"{name}: {len(kept)} of {len(fonts)} fonts kept whole")
# A Thoughts export saved over an earlier one and cut off while its file is
# written beside the destination: the next start removes what the save
# staged there, and the destination keeps the earlier export whole.
name = "Thoughts export cut off"
exports = f"{work}/exports"
target = f"{exports}/Thoughts.md"
os.makedirs(exports)
call(writes, "save_thoughts_export", {"path": target, "markdown": "# Earlier\n"})
later = "save_thoughts_export " + json.dumps(
    {"path": target, "markdown": "# Later\n\n" + "The quay saw the tide come in.\n" * 600_000}) + "\n"
staged_save = lambda: glob.glob(f"{exports}/.brindlequay-save-*/.tmp*")
for attempt in range(20):
    proc = bq_run(writes, "--batch", "-", stdin=subprocess.PIPE)
    def feed(stdin=proc.stdin):
        try:
            stdin.write(later.encode())
            stdin.close()
        except (BrokenPipeError, ValueError):
            pass
    feeder = threading.Thread(target=feed)
    feeder.start()
    wait_for(f"{name}: the cut point", lambda: proc.poll() is not None or staged_save())
    cut = proc.poll() is None
    if cut:
        proc.send_signal(signal.SIGKILL)
    proc.wait()
    feeder.join()
    if cut:
        break
    if open(target).read() == "# Earlier\n":
        fail(f"{name}: the save ended without writing")
    call(writes, "save_thoughts_export", {"path": target, "markdown": "# Earlier\n"})
else:
    fail(f"{name}: the save ended before it was cut off, 20 times")
if bq_run(writes, "--wait").wait(timeout=180) != 0:
    fail(f"{name}: the start after the kill failed")
if os.listdir(exports) != ["Thoughts.md"]:
    fail(f"{name}: the start left {sorted(os.listdir(exports))} beside the export")
if open(target).read() != "# Earlier\n":
    fail(f"{name}: the earlier export is not whole")
records = f"{writes}/tmp/export-workspaces"
if os.path.isdir(records) and os.listdir(records):
    fail(f"{name}: the start left the save's record {os.listdir(records)}")
print(f"{name}: the earlier export kept, nothing staged left")
print("restart after kill e2e: ok")
PY
