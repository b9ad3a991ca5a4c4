"""Single bq-invoke calls for the end-to-end scripts written in Python."""
import json
import subprocess
import sys


def fail(msg):
    print("FAIL:", msg, file=sys.stderr)
    sys.exit(1)


def is_event(value):
    return isinstance(value, dict) and "event" in value and set(value) <= {"event", "target", "payload"}


def call(bq, data, name, payload, wait=False):
    """Runs one command; returns its reply and the events published on the way."""
    args = [bq, "--data-dir", data] + (["--wait"] if wait else []) + [name, json.dumps(payload, ensure_ascii=False)]
    out = subprocess.run(args, capture_output=True, text=True, timeout=120).stdout.strip().splitlines()
    values = [json.loads(line) for line in out]
    replies = [v for v in values if not is_event(v)]
    if len(replies) != 1:
        fail(f"{name}: {out}")
    return replies[0], [v for v in values if is_event(v)]


def import_markdown_books(bq, data, folder, books):
    """Writes each (title, text) as a Markdown file and imports them all."""
    paths = []
    for title, text in books:
        path = f"{folder}/{title}.md"
        with open(path, "w", encoding="utf-8") as f:
            f.write(f"# {title}\n\n{text}\n")
        paths.append(path)
    reply, _ = call(bq, data, "import_and_process_books", {"filePaths": paths}, wait=True)
    if not isinstance(reply, list) or len(reply) != len(paths):
        fail(f"import: {reply}")


def start(books):
    """The scenario's bq-invoke (argv[1]), a data directory in a fresh temporary
    folder (removed at exit unless KEEP is set) and the given books imported.
    Returns the call function, the data directory and the folder."""
    import atexit, os, shutil, tempfile
    bq = sys.argv[1]
    work = tempfile.mkdtemp()
    if not os.environ.get("KEEP"):
        atexit.register(shutil.rmtree, work, True)
    data = f"{work}/data"
    os.makedirs(f"{work}/in")
    import_markdown_books(bq, data, f"{work}/in", books)
    return (lambda name, payload: call(bq, data, name, payload)), data, work
