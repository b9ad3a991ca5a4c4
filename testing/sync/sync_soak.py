#!/usr/bin/env python3
"""A seeded soak of three devices on one account (WebDAV, S3 or a drive).

Each device does random user actions of every kind the sync carries (notes,
highlights, bookmarks, tags, folders, chosen covers, reading places and
books), random devices run a sync, and between the actions come the events
chosen with --events:
  kill      a run killed (kill -9) at a random moment, or (with a fault
            proxy) while its Nth request waits at the server or its answer
            waits after the server acted
  outage    the server gone for a run
  fault     (with a fault proxy) one request of a run answered 500, or a
            download cut short or stalled
  full      (with a fault proxy) one upload of a run refused 507
  empty     the server's folder emptied while the devices keep their data
  rollback  the server's folder put back to a copy taken earlier
  join      device C joins the account late (no action, run or event of
            its own before a step of the seed), and its first run, the
            join, is killed (once or twice) before it completes
  restart   the server stopped and started again while a run is under way
            (a random moment, or with a fault proxy once a random number
            of its requests went through)
  jump      a device's clock jumps an hour ahead or behind at a step of the
            seed and back to the true time at a later one
  offline   a device (A or B) goes offline for a long stretch of the
            seed's steps: it goes on being used but runs no sync, while
            the others sync, and the server's folder may be emptied or
            rolled back meanwhile; then it comes back
  disk      (with --small-disk NAME, whose data folder is a small file
            system of its own) that device's disk full for a stretch of
            the seed's steps, with a random few bytes to spare or none:
            it goes on being used and syncing, its imports, index,
            database, journal and downloads failing; each run that does
            not complete says why, none loses a change; then space is back
  token     (on a drive) a run's access token refused once a random number
            of its requests went through, long before its given end
  skew      device B's clock 10 minutes ahead and C's 10 minutes behind
            (libfaketime), for the whole soak, and once a note edited on
            B, then on A and on C, two seconds apart, each after receiving
            the edit before it (the last stays), and another one edited so
            before any of them syncs (one stays, the others are kept as
            open conflicts)
When the actions stop, every device runs until a whole round completes; then
every run of a further round must say "completed", the devices must hold
the same synced rows and book files, every note the soak made and did not
delete must be there with its last edit (one made on the note's one
latest version or, on true clocks, two seconds or more after the write
before it; an edit made beside
another on a wrong clock may instead be kept as an open conflict on its
device), and no device may hold anything back behind those
runs (a record set aside or waiting, a change or book not uploaded, a book
not downloaded, a chosen cover not drawn).

Run by sync_soak_e2e_test.sh (and the soak benchmark), which sets up the
devices and gives the command that runs the server on its port:
  sync_soak.py [--events LIST] [--server-dir DIR] [--proxy URL]
               [--drive google|onedrive --drive-control MOCK_URL]
               WORK BQ PORT SEED ACTIONS SERVER_COMMAND...
DIR is the folder that holds the account on the server (for empty and
rollback); URL the fault proxy the devices reach the server through. On a
drive the proxy is the server the soak stops and starts, in front of the
drive's mock at MOCK_URL, which keeps the drive meanwhile; the faults are
then also the drive's own answers (429, Google's 403 of a rate limit, a full
drive in its own words) and its content host failing a download (Google's
sending 64 MB and then nothing, Graph's answering 503), which the devices
reach without the proxy.
Prints the seed and the figures; exits 1 with the differing rows on a fault.
"""
import errno
import hashlib
import json
import os
import random
import re
import shutil
import signal
import sqlite3
import ssl
import subprocess
import sys
import time
import urllib.request
import zipfile

EVENTS = {"kill", "outage"}
SERVER_DIR = None
PROXY = None
# With a drive ("google", "onedrive"): its kind, and the mock's own address
# for its control requests (the proxy is the server the soak stops).
DRIVE = None
DRIVE_CONTROL = None
# The device whose data folder is a small file system of its own ("disk").
SMALL_DISK = None
args = sys.argv[1:]
while args and args[0].startswith("--"):
    option, value = args[0], args[1]
    args = args[2:]
    if option == "--events":
        EVENTS = set(filter(None, value.split(",")))
    elif option == "--server-dir":
        SERVER_DIR = value
    elif option == "--proxy":
        PROXY = value
    elif option == "--small-disk":
        SMALL_DISK = value
    elif option == "--drive":
        DRIVE = value
    elif option == "--drive-control":
        DRIVE_CONTROL = value
    else:
        sys.exit(f"unknown option {option}")
WORK, BQ = args[0:2]
PORT = int(args[2])
SEED = int(args[3])
ACTIONS = int(args[4])
SERVER_COMMAND = args[5:]
unknown = EVENTS - {"kill", "outage", "fault", "full", "empty", "rollback", "skew", "join",
                   "restart", "jump", "offline", "token", "disk"}
if unknown:
    sys.exit(f"unknown events {sorted(unknown)}")
if "token" in EVENTS and not (DRIVE and PROXY and DRIVE_CONTROL):
    sys.exit("token needs --drive, --drive-control and --proxy")
if "disk" in EVENTS and not SMALL_DISK:
    sys.exit("disk needs --small-disk")
if EVENTS & {"fault", "full"} and not PROXY:
    sys.exit("fault and full need --proxy")
if EVENTS & {"empty", "rollback"} and not SERVER_DIR:
    sys.exit("empty and rollback need --server-dir")
DEVICES = ["A", "B", "C"]
STAGED = re.compile(r"\.tmp[A-Za-z0-9]{6}")
# Each device's clock, seconds off the true time.
SKEW = {"A": 0, "B": 600, "C": -600} if "skew" in EVENTS else {n: 0 for n in DEVICES}
# Whether some device's clock was ever wrong (skewed or jumped): an edit made
# beside another then cannot be ordered by the clocks.
WRONG_CLOCKS = "skew" in EVENTS or "jump" in EVENTS
# The devices that take part; with "join", C only from its join on.
joined = [n for n in DEVICES if n != "C" or "join" not in EVENTS]
# The devices that are offline now ("offline"): used, but running no sync.
offline = set()
# The devices whose disk is full now ("disk"): used and syncing.
disk_full = set()


def online():
    """The devices that take part and can reach the server."""
    return [n for n in joined if n not in offline]
rng = random.Random(SEED)
figures = {"actions": 0, "runs": 0, "kills": 0, "server_faults": 0, "restarts": 0,
           "join_kills": 0, "clock_jumps": 0, "offline_steps": 0, "storage_faults": {},
           "emptied": 0, "rolled_back": 0, "clock_probes": 0, "not_completed": 0,
           "token_refusals": 0, "disk_full_steps": 0, "disk_full_runs": {},
           "disk_full_actions": {}}
# The notes the soak made and has not deleted: they must be on every device.
made_notes = set()
# Each note's writes (true time, content) and the notes ever deleted: of a
# note never deleted, the last write must stay when it came two seconds or
# more after the one before, whichever device made it on whatever clock.
note_writes = {}
deleted_notes = set()
# How many note writes the soak made (note_text).
note_write_count = 0
# What happened when (true time): the server folder's events and each run's
# outcome, printed with a note that lost its last edit.
timeline = []
# As the devices of sync_devices.sh: DEVICE_CA_BUNDLE, when set, is bound
# over the system's CA bundle.
MOUNT = ('mount --bind "$1/machine-id" /etc/machine-id && '
         '{ [[ -z "${DEVICE_CA_BUNDLE:-}" ]] || '
         'mount --bind "$DEVICE_CA_BUNDLE" /etc/ssl/certs/ca-certificates.crt; } && shift && '
         'exec dbus-run-session -- bash "$@" 2>/dev/null')


def fail(message):
    print(f"FAIL (seed {SEED}): {message}", flush=True)
    sys.exit(1)


def device_args(name, commands):
    return (["unshare", "-m", "--", "bash", "-c", MOUNT, "_", f"{WORK}/{name}",
             f"{WORK}/step.sh", f"{WORK}/{name}", BQ] + commands)


def device_env(name, wait=False):
    env = dict(os.environ)
    if wait:
        env["BQ_WAIT"] = "1"
    if SKEW[name]:
        env["DEVICE_FAKETIME"] = f"{SKEW[name]:+d}"
    return env


def replies_of(out):
    """A session's replies, one a line: JSON where the line is JSON."""
    replies = []
    for line in out.splitlines():
        try:
            replies.append(json.loads(line))
        except ValueError:
            replies.append(line)
    return replies


def device(name, *commands, wait=False):
    """Runs the commands ("NAME JSON") in one session; returns the replies."""
    env = device_env(name, wait)
    return replies_of(subprocess.run(device_args(name, list(commands)), env=env,
                                     capture_output=True, text=True, check=False).stdout)


def call(name, command, args, wait=False):
    replies = device(name, f"{command} {json.dumps(args)}", wait=wait)[0:1] or [None]
    if name in disk_full:
        # What the user's actions on the full disk met, by the error's code.
        error = replies[0].get("error") if isinstance(replies[0], dict) else "no reply"
        said = "done" if error is None else (error.get("code") if isinstance(error, dict)
                                             else str(error)) or "error without a code"
        figures["disk_full_actions"][said] = figures["disk_full_actions"].get(said, 0) + 1
    return replies


def sql(name, query, params=()):
    path = f"{WORK}/{name}/data/data.db"
    if name in disk_full:
        # A reader needs room for the database's shared index, which a full
        # disk may not have: the soak reads a copy of the database and its
        # log, taken between two sessions of the device.
        copy = f"{WORK}/{name}-read"
        shutil.rmtree(copy, ignore_errors=True)
        os.makedirs(copy)
        for suffix in ("", "-wal"):
            if os.path.exists(path + suffix):
                shutil.copyfile(path + suffix, f"{copy}/data.db{suffix}")
        path = f"{copy}/data.db"
    con = sqlite3.connect(f"file:{path}?mode=ro", uri=True, timeout=30)
    try:
        return con.execute(query, params).fetchall()
    finally:
        con.close()


def column(name, query, params=()):
    return [row[0] for row in sql(name, query, params)]


# The server, stopped for a few runs now and then.
server = None


def start_server():
    global server
    server = subprocess.Popen(SERVER_COMMAND, stdout=subprocess.DEVNULL)
    import socket
    for _ in range(400):
        try:
            socket.create_connection(("127.0.0.1", PORT), timeout=1).close()
            return
        except OSError:
            time.sleep(0.05)
    fail(f"the server did not start: {SERVER_COMMAND}")


def stop_server():
    global server
    if server:
        server.terminate()
        server.wait()
        server = None


# The fault proxy: its rules for the next run, and its log.
# Over TLS it trusts the test CA, as the devices do.
PROXY_TLS = (ssl.create_default_context(cafile=os.environ["DEVICE_CA_BUNDLE"])
             if os.environ.get("DEVICE_CA_BUNDLE") else None)


def proxy_call(method, path, body=None):
    request = urllib.request.Request(f"{PROXY}/__control/{path}", method=method,
                                     data=None if body is None else json.dumps(body).encode())
    with urllib.request.urlopen(request, timeout=30, context=PROXY_TLS) as reply:
        return json.loads(reply.read() or b"null")


def proxy_rules(rules):
    proxy_call("POST", "reset", {})
    proxy_call("PUT", "rules", rules)


def clear_faults():
    if PROXY:
        proxy_call("POST", "reset", {})


# The server's folder as it is now, kept for a rollback later; emptied, or
# put back to the copy. The server is stopped meanwhile, as a backup taken
# or restored by the storage's owner would find it.
snapshot = None


def server_folder_event(kind):
    global snapshot
    timeline.append((time.time(), f"server folder: {kind}"))
    stop_server()
    if kind == "copy":
        snapshot = f"{WORK}/server-snapshot"
        shutil.rmtree(snapshot, ignore_errors=True)
        shutil.copytree(SERVER_DIR, snapshot, symlinks=True)
    else:
        for entry in os.listdir(SERVER_DIR):
            path = os.path.join(SERVER_DIR, entry)
            if os.path.isdir(path) and not os.path.islink(path):
                shutil.rmtree(path)
            else:
                os.remove(path)
        if kind == "rollback":
            shutil.copytree(snapshot, SERVER_DIR, symlinks=True, dirs_exist_ok=True)
            snapshot = None
            figures["rolled_back"] += 1
        else:
            figures["emptied"] += 1
    start_server()


# Books: small EPUBs, each with a text of its own, and two covers.
def make_epub(path, title):
    chapter = "".join(f"<p>{title}: line {i} of the harbour log.</p>" for i in range(40))
    with zipfile.ZipFile(path, "w") as z:
        z.writestr(zipfile.ZipInfo("mimetype"), "application/epub+zip")
        z.writestr("META-INF/container.xml",
                   '<?xml version="1.0"?><container version="1.0" '
                   'xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles>'
                   '<rootfile full-path="OEBPS/content.opf" '
                   'media-type="application/oebps-package+xml"/></rootfiles></container>')
        z.writestr("OEBPS/content.opf",
                   '<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf" '
                   'version="3.0" unique-identifier="id"><metadata '
                   'xmlns:dc="http://purl.org/dc/elements/1.1/">'
                   f'<dc:identifier id="id">soak-{hashlib.sha1(title.encode()).hexdigest()}'
                   f'</dc:identifier><dc:title>{title}</dc:title><dc:language>en</dc:language>'
                   '</metadata><manifest><item id="c1" href="c1.xhtml" '
                   'media-type="application/xhtml+xml"/><item id="nav" href="nav.xhtml" '
                   'media-type="application/xhtml+xml" properties="nav"/></manifest>'
                   '<spine><itemref idref="c1"/></spine></package>')
        z.writestr("OEBPS/nav.xhtml",
                   '<?xml version="1.0"?><html xmlns="http://www.w3.org/1999/xhtml" '
                   'xmlns:epub="http://www.idpf.org/2007/ops"><body><nav epub:type="toc">'
                   '<ol><li><a href="c1.xhtml">One</a></li></ol></nav></body></html>')
        z.writestr("OEBPS/c1.xhtml",
                   '<?xml version="1.0"?><html xmlns="http://www.w3.org/1999/xhtml"><head>'
                   f'<title>{title}</title></head><body><h1>{title}</h1>{chapter}</body></html>')


BOOKS = f"{WORK}/soak-books"
os.makedirs(BOOKS, exist_ok=True)
pool = []
for i in range(8):
    path = f"{BOOKS}/book{i}.epub"
    make_epub(path, f"Soak Book {SEED % 1000}-{i}")
    pool.append(path)
covers = []
for i, colour in enumerate(["#1d4e89", "#8a1c1c"]):
    svg = f"{BOOKS}/cover{i}.svg"
    with open(svg, "w") as f:
        f.write('<svg xmlns="http://www.w3.org/2000/svg" width="200" height="300">'
                f'<rect width="200" height="300" fill="{colour}"/></svg>')
    subprocess.run(["rsvg-convert", "-w", "200", "-h", "300", svg, "-o", f"{BOOKS}/cover{i}.png"],
                   check=True)
    covers.append(f"{BOOKS}/cover{i}.png")


def live_books(name):
    return column(name, "SELECT uuid FROM books")


def words():
    return " ".join(rng.choice(["quay", "tide", "lamp", "rope", "gull", "keel", "mast"])
                    for _ in range(rng.randint(1, 4)))


COLOURS = ["yellow", "green", "blue", "pink", "purple"]


def note_content(name, uuid):
    rows = column(name, "SELECT content FROM notes WHERE uuid = ? AND deleted_at IS NULL", (uuid,))
    return rows[0] if rows else None


def note_version(name, uuid):
    """The version of note `uuid` that device `name` holds: its content and
    change time (every device that takes a version keeps its time), or None."""
    rows = sql(name, "SELECT content, updated_at FROM notes WHERE uuid = ? AND deleted_at IS NULL",
               (uuid,))
    return tuple(rows[0]) if rows else None


def record_write(name, uuid, content, seen):
    """Keeps a write of note `uuid`: its true time, its content, whether it
    was made in sequence rather than beside another one (made_in_sequence),
    the device and the version it made."""
    note_writes.setdefault(uuid, []).append(
        (time.time(), content, seen, name, note_version(name, uuid)))


def note_text(text):
    """The content of a note write: `text` and a mark no other write of the
    soak carries, so that the content a device holds tells which write it
    holds (two writes of one text would be taken for each other)."""
    global note_write_count
    note_write_count += 1
    return f"<div>{text} [w{note_write_count}]</div>"


def made_in_sequence(name, uuid):
    """Whether an edit of note `uuid` made now on device `name` is made on
    the note's one latest version: the device holds the note's last write,
    and that write was made in sequence too or every device taking part
    holds it. An edit made on a write that sat beside another is on one of
    two branches, and the other branch, from a clock further ahead, may
    stay while the edit is kept as an open conflict."""
    writes = note_writes.get(uuid)
    if not writes:
        return True
    held = note_version(name, uuid)
    if held is None or held != writes[-1][4]:
        return False
    return writes[-1][2] or all(note_version(n, uuid) == held for n in joined)


def delete_book(name, book):
    """Deletes `book` on device `name`. Its notes stay, no longer about the
    book: each is a new version of the note, made at the deletion's time,
    which the soak keeps as a write of the note's content as it was."""
    notes = column(name, "SELECT uuid FROM notes WHERE related_book_uuid = ? AND deleted_at IS NULL",
                   (book,))
    seen = {uuid: made_in_sequence(name, uuid) for uuid in notes if uuid in note_writes}
    call(name, "delete_book", {"bookUuid": book})
    for uuid, in_sequence in seen.items():
        version = note_version(name, uuid)
        if version is not None and version != note_writes[uuid][-1][4]:
            record_write(name, uuid, version[0], in_sequence)


def write_note(name, uuid):
    """An edit of note `uuid` on device `name`, recorded as the soak's;
    returns its content."""
    seen = made_in_sequence(name, uuid)
    content = note_text(f"{words()} on {name}")
    call(name, "save_note_document", {"input": {
        "note_uuid": uuid, "title": words(), "content": content,
        "note_type": "note_v2_rich_blocks", "replace_blocks": True, "blocks": []}})
    record_write(name, uuid, content, seen)
    return content


def kept_as_conflict(name, uuid, content):
    """Whether device `name` keeps `content` of note `uuid` as an open
    conflict of two changes made without each other's version (or, where
    the two clocks gave them one second, of two versions of that second)."""
    text = content.removeprefix("<div>").removesuffix("</div>")
    return any(text in local or text in remote for local, remote in sql(
        name, "SELECT local_snapshot_json, remote_snapshot_json FROM cloud_sync_conflicts "
        "WHERE entity_type = 'note' AND entity_uuid = ? AND policy IN ('concurrent_change', "
        "'same_timestamp_content_mismatch') AND status = 'open'", (uuid,)))


def sync_until_alike(uuid, rounds=4):
    """Runs B, A and C in turn until the three hold one version of note
    `uuid`; returns it, or None."""
    for _ in range(rounds):
        for name in ("B", "A", "C"):
            run(name)
        held = {note_content(n, uuid) for n in DEVICES}
        if len(held) == 1:
            return held.pop()
    return None


def probe_note():
    """A note every device holds, for a clock probe; None when a run met a
    fault."""
    reply = call("A", "save_note_document", {"input": {
        "title": "clock probe", "content": "<div>probe</div>",
        "note_type": "note_v2_rich_blocks", "replace_blocks": True, "blocks": []}})[0]
    if not isinstance(reply, dict) or "note" not in reply:
        fail(f"the clock probe's note: {reply}")
    uuid = reply["note"]["uuid"]
    made_notes.add(uuid)
    record_write("A", uuid, "<div>probe</div>", True)
    for name in DEVICES:
        run(name)
    for name in DEVICES:
        if note_content(name, uuid) != "<div>probe</div>":
            print(f"no clock probe: {name} holds {note_content(name, uuid)!r} of the probe's note",
                  flush=True)
            return None
    return uuid


def wait_two_seconds(uuid):
    previous = note_writes[uuid][-1][0]
    while time.time() < previous + 2:
        time.sleep(0.1)


def clock_probe():
    """With skewed clocks, two probes on notes every device holds. Edits
    in sequence: B (10 minutes ahead) edits, A receives it and edits, C
    (10 minutes behind) receives A's and edits; C's edit, the last, must
    stay on every device. Edits beside each other: the note is edited on
    B, then two seconds later by the true clock on A and on C, before any
    of them syncs. No device can tell their true order from its clock, so
    what must hold is one version on every device, and each other edit
    kept as an open conflict on the device that made it: none is lost
    without a word."""
    uuid = probe_note()
    if uuid is None:
        return  # a run met a fault: no probe this time
    for name in ("B", "A", "C"):
        run(name)
        if note_content(name, uuid) != note_writes[uuid][-1][1]:
            print(f"no clock probe in sequence: {name} holds {note_content(name, uuid)!r}, "
                  f"not the edit before, {note_writes[uuid][-1][1]!r}", flush=True)
            return
        wait_two_seconds(uuid)
        write_note(name, uuid)
        run(name)
    last = note_writes[uuid][-1][1]
    held = sync_until_alike(uuid)
    if held != last:
        fail(f"the edits in sequence of note {uuid} end with {held!r} on every device "
             f"(or differ), the last was {last!r}: "
             f"{ {n: note_content(n, uuid) for n in DEVICES} }")
    uuid = probe_note()
    if uuid is None:
        return
    edits = {}
    for name in ("B", "A", "C"):
        wait_two_seconds(uuid)
        edits[name] = write_note(name, uuid)
    held = sync_until_alike(uuid)
    if held not in edits.values():
        fail(f"the edits of note {uuid} made beside each other leave no one of them on every "
             f"device: { {n: note_content(n, uuid) for n in DEVICES} }, edits {edits}")
    lost = [f"{n}'s {c!r}" for n, c in edits.items()
            if c != held and not kept_as_conflict(n, uuid, c)]
    if lost:
        fail(f"of the edits of note {uuid} made beside each other, {held!r} stays and "
             f"{', '.join(lost)} is kept as no open conflict on its device")
    figures["clock_probes"] += 1


def fill_disk(name):
    """Fills the small file system of device `name`'s data folder but for a
    random few bytes (none, 16 KB, 256 KB or 2 MB): the room a journal, a
    page of the database or a cover may or may not find."""
    spare = rng.choice([0, 16 << 10, 256 << 10, 2 << 20])
    filler = f"{WORK}/{name}/data/soak-filler"
    with open(filler, "wb") as f:
        chunk = b"\0" * (1 << 20)
        try:
            while True:
                f.write(chunk)
                f.flush()
        except OSError as error:
            if error.errno != errno.ENOSPC:
                raise
    # What the last write left half done is in the file too.
    size = os.path.getsize(filler)
    os.truncate(filler, max(0, size - spare))
    disk_full.add(name)
    timeline.append((time.time(), f"{name}'s disk full ({spare} bytes spare)"))


def free_disk(name):
    os.remove(f"{WORK}/{name}/data/soak-filler")
    disk_full.discard(name)
    timeline.append((time.time(), f"{name}'s disk has room again"))


# One random user action on a device; returns its name, or None when the
# device holds nothing it applies to.
def act(name):
    books = live_books(name)
    kind = rng.choice(["note", "note", "highlight", "highlight", "bookmark", "tag", "folder",
                       "cover", "place", "book"])
    if kind != "note" and kind != "book" and not books:
        kind = "book"
    book = rng.choice(books) if books else None
    if kind == "note":
        notes = column(name, "SELECT uuid FROM notes WHERE deleted_at IS NULL")
        choice = rng.random()
        if notes and choice < 0.25:
            gone = rng.choice(notes)
            call(name, "delete_note", {"noteUuid": gone})
            made_notes.discard(gone)
            deleted_notes.add(gone)
            return "note delete"
        note = {"title": words(), "content": note_text(words()),
                "note_type": "note_v2_rich_blocks", "replace_blocks": True, "blocks": []}
        if notes and choice < 0.6:
            note["note_uuid"] = rng.choice(notes)
        if book and rng.random() < 0.5 and "note_uuid" not in note:
            note["related_book_uuid"] = book
        seen = "note_uuid" not in note or made_in_sequence(name, note["note_uuid"])
        reply = call(name, "save_note_document", {"input": note})[0]
        if isinstance(reply, dict) and "note" in reply:
            uuid = reply["note"]["uuid"]
            if "note_uuid" not in note:
                made_notes.add(uuid)
            record_write(name, uuid, note["content"], seen)
        return "note edit" if "note_uuid" in note else "note create"
    if kind == "highlight":
        marks = sql(name, "SELECT uuid, cfi_range FROM book_highlights WHERE book_uuid = ? "
                    "AND deleted_at IS NULL", (book,))
        if marks and rng.random() < 0.35:
            call(name, "delete_book_highlight_by_uuid", {"highlightUuid": rng.choice(marks)[0]})
            return "highlight delete"
        if marks and rng.random() < 0.4:
            cfi = rng.choice(marks)[1]
            label = "highlight edit"
        else:
            start = rng.randint(0, 30)
            cfi = f"epubcfi(/6/2!/4/{2 * rng.randint(1, 20)},/1:{start},/1:{start + 5})"
            label = "highlight create"
        call(name, "apply_book_highlight_appearance",
             {"bookUuid": book, "matchingCfiRanges": [],
              "payload": {"cfi_range": cfi, "text": words(), "color": rng.choice(COLOURS),
                          "source_type": "reader"}})
        return label
    if kind == "bookmark":
        marks = column(name, "SELECT cfi FROM book_bookmarks WHERE book_uuid = ? "
                       "AND deleted_at IS NULL", (book,))
        if marks and rng.random() < 0.4:
            call(name, "delete_book_bookmark", {"bookUuid": book, "cfi": rng.choice(marks)})
            return "bookmark delete"
        call(name, "upsert_book_bookmark",
             {"bookUuid": book, "payload": {"cfi": f"epubcfi(/6/2!/4/{2 * rng.randint(1, 30)})",
                                            "chapter_label": words(),
                                            "percentage": rng.randint(0, 100)}})
        return "bookmark set"
    if kind == "tag":
        tags = column(name, "SELECT DISTINCT name FROM book_tags WHERE deleted_at IS NULL")
        choice = rng.random()
        # Renames, as adds, often choose a name other tags have (on this
        # device or another one).
        if tags and choice < 0.2:
            call(name, "rename_book_tag", {"oldName": rng.choice(tags),
                                           "newName": rng.choice(["sea", "night", words()])})
            return "tag rename"
        if tags and choice < 0.45:
            call(name, "remove_book_tag", {"bookUuid": book, "name": rng.choice(tags)})
            return "tag remove"
        call(name, "add_book_tag", {"bookUuid": book, "name": rng.choice(["sea", "night", words()])})
        return "tag add"
    if kind == "folder":
        folders = column(name, "SELECT uuid FROM book_folders WHERE deleted_at IS NULL")
        choice = rng.random()
        if not folders or choice < 0.25:
            call(name, "create_book_folder", {"name": words()})
            return "folder create"
        folder = rng.choice(folders)
        if choice < 0.45:
            call(name, "rename_book_folder", {"folderUuid": folder, "name": words()})
            return "folder rename"
        if choice < 0.6:
            call(name, "delete_book_folder", {"folderUuid": folder})
            return "folder delete"
        call(name, "move_book_to_folder", {"bookUuid": book, "folderUuid": folder})
        return "folder move"
    if kind == "cover":
        title = column(name, "SELECT title FROM books WHERE uuid = ?", (book,))
        call(name, "update_metadata", {"bookUuid": book, "newMeta": {
            "title": title[0] if title else "Soak", "cover_path": rng.choice(covers)}})
        return "cover"
    if kind == "place":
        call(name, "record_book_reading_location", {"bookUuid": book, "location": {
            "cfi": f"epubcfi(/6/2!/4/{2 * rng.randint(1, 40)})", "href": None,
            "chapter_label": "One", "percentage": round(rng.random(), 3)}})
        return "place"
    # Books: an import of one from the pool, or a deletion.
    if len(books) >= 6 or (len(books) >= 2 and rng.random() < 0.25):
        delete_book(name, rng.choice(books))
        return "book delete"
    call(name, "import_and_process_books", {"filePaths": [rng.choice(pool)]}, wait=True)
    return "book import"


RUN = ['record_cloud_sync_intent {"input":{"reason":"manual"}}', 'run_due_cloud_sync_core {"input":{}}']


# The reasons of the intents that wait on their own schedule (upkeep of the
# log, the periodic look at the server's heads), which a device's scheduler
# runs hours or a minute on; every other intent carries the user's work.
UPKEEP = ("retention", "orphan_gc", "checkpoint", "content_gc", "maintenance", "maintenance_gc",
          "cloudkit_reconcile", "background_head_check")


def wait_due(name):
    """Waits until the intents of the user's work that a run would skip as
    not yet due are due (an import asks for its scan a few seconds on, a
    held-back run names a retry time, a local version that won is published
    again a few seconds on), and until the pause the device keeps after the
    server failed to answer is over (5 s after one failure, up to about a
    minute after several in a row; every run waits it out, and the
    device's scheduler runs again when it ends), at most a minute. The
    times are the device's, on its own clock."""
    marks = ", ".join("?" for _ in UPKEEP)
    due = column(name, "SELECT coalesce(max(earliest_at), 0) FROM cloud_sync_intents "
                 f"WHERE status = 'pending' AND reason NOT IN ({marks})", UPKEEP)[0]
    blocked = column(name, "SELECT coalesce(max(blocked_until), 0) FROM "
                     "cloud_sync_provider_runtime_state WHERE requires_user_action = 0")[0]
    limit = time.time() + 60
    while time.time() <= min(max(due, blocked) - SKEW[name], limit):
        time.sleep(0.2)


def reply_of(replies, index):
    reply = replies[index] if len(replies) > index else None
    return reply if isinstance(reply, dict) else {"completion": None, "reply": reply}


# Replies that did not say what became of their run: one that did not
# complete and gave no sentence of why, one that completed while a task
# or an intent of its device was still marked as claimed once its session
# had ended (a change held back by a claim no run holds).
unexplained = []
completed_while_claimed = []


def heard(name, reply):
    if name in disk_full:
        # What each run on the full disk said, by its code: the run's, or
        # that of the command's failure.
        error = reply.get("error")
        said = (reply.get("user_error_code") or reply.get("completion") or
                (error.get("code") if isinstance(error, dict) else None) or "no reply")
        figures["disk_full_runs"][said] = figures["disk_full_runs"].get(said, 0) + 1
    completion = reply.get("completion")
    if completion is None:
        return
    if completion != "completed":
        figures["not_completed"] += 1
        if not (reply.get("user_message_en") or "").strip():
            unexplained.append(f"{name}: {completion} "
                               f"{reply.get('deferred_reason') or reply.get('user_error_code')}")
        return
    claimed = column(name, "SELECT 'task ' || entity_type || ' ' || entity_uuid FROM "
                     "cloud_sync_queue WHERE status = 'running' UNION ALL SELECT 'intent ' || "
                     "reason || ' ' || id FROM cloud_sync_intents WHERE status = 'running'")
    if claimed:
        completed_while_claimed.append(f"{name}: {claimed[:5]}")


def run(name, wait=False):
    figures["runs"] += 1
    reply = reply_of(device(name, *RUN, wait=wait), 1)
    heard(name, reply)
    timeline.append((time.time(), f"{name} ran: {reply.get('completion')} "
                     f"{reply.get('deferred_reason') or reply.get('user_error_code') or ''}"))
    return reply


def run_as_scheduled(name):
    """A manual run in a session that stays until its background work is
    done (as the open program does: the imports of restored books, their
    generated covers), then the runs the device's scheduler makes while the
    run was postponed for work of its own still due (a run takes one group
    of intents; the rest wait for the next), at the retry time the run
    named; at most five. Returns the last reply."""
    reply = run(name, wait=True)
    for _ in range(5):
        if reply.get("deferred_reason") not in ("concurrent_work_pending", "batch_pending"):
            break
        until = min((reply.get("next_retry_at") or 0) - SKEW[name], time.time() + 30)
        while time.time() <= until:
            time.sleep(0.2)
        figures["runs"] += 1
        reply = reply_of(device(name, RUN[1], wait=True), 0)
        heard(name, reply)
        timeline.append((time.time(), f"{name} ran as scheduled: {reply.get('completion')}"))
    return reply


def kill_session(name):
    try:
        with open(f"{WORK}/{name}/bq.pid") as f:
            os.kill(int(f.read()), signal.SIGKILL)
    except (OSError, ValueError):
        pass  # the run ended first


def killed_run(name):
    """A run killed with SIGKILL a random moment after its session started,
    or (with the fault proxy, one kill in two) once its Nth request waits
    at the proxy, before the server has it or, its answer held, after the
    server acted on it."""
    figures["runs"] += 1
    figures["kills"] += 1
    pid_file = f"{WORK}/{name}/bq.pid"
    at_request = PROXY and rng.random() < 0.5
    if at_request:
        proxy_rules([{"action": "proxy", "times": rng.randint(0, 20)},
                     {"hold": True, "hold_answer": rng.random() < 0.5, "times": 1}])
    proc = subprocess.Popen(device_args(name, RUN), env=device_env(name),
                            stdout=subprocess.DEVNULL)
    while not os.path.exists(pid_file) and proc.poll() is None:
        time.sleep(0.01)
    if at_request:
        while proc.poll() is None and not any(e["held"] for e in proxy_call("GET", "log")):
            time.sleep(0.02)
    else:
        time.sleep(rng.uniform(0.0, 2.5))
    kill_session(name)
    proc.wait()
    timeline.append((time.time(), f"{name}'s run killed"))
    clear_faults()


def restarted_run(name):
    """A run during which the server is stopped and started again: at a
    random moment of the run or, with the fault proxy, once a random number
    of its requests went through."""
    figures["runs"] += 1
    figures["restarts"] += 1
    pid_file = f"{WORK}/{name}/bq.pid"
    clear_faults()
    proc = subprocess.Popen(device_args(name, RUN), env=device_env(name), stdout=subprocess.PIPE,
                            text=True)
    while not os.path.exists(pid_file) and proc.poll() is None:
        time.sleep(0.01)
    if PROXY and rng.random() < 0.5:
        requests = rng.randint(1, 20)
        while proc.poll() is None and len(proxy_call("GET", "log")) < requests:
            time.sleep(0.02)
    else:
        time.sleep(rng.uniform(0.0, 2.5))
    timeline.append((time.time(), f"server restarted during {name}'s run"))
    stop_server()
    time.sleep(rng.uniform(0.0, 1.0))
    start_server()
    out, _ = proc.communicate()
    reply = reply_of(replies_of(out), 1)
    heard(name, reply)
    timeline.append((time.time(), f"{name} ran across the restart: {reply.get('completion')} "
                     f"{reply.get('deferred_reason') or reply.get('user_error_code') or ''}"))
    clear_faults()


def join(name):
    """Device `name` joins: its first runs are killed before they complete
    (once or twice), then it takes part as the others do."""
    for _ in range(rng.randint(1, 2)):
        figures["join_kills"] += 1
        killed_run(name)
    joined.append(name)
    joined.sort()


def clock_jump(name, offset):
    """Device `name`'s clock is `offset` seconds off from its next session on."""
    figures["clock_jumps"] += 1
    timeline.append((time.time(), f"{name}'s clock jumps to {offset:+d} s"))
    SKEW[name] = offset


# The storage faults of one run: after a random number of requests that go
# through, one request is answered with an error, a download is cut short
# or stalls (the program gives up on it after 30 s), or an upload is
# refused for a full server.
FAULTS = {
    "500": {"action": "respond", "status": 500, "body": "fault"},
    "503": {"action": "respond", "status": 503, "headers": {"Retry-After": "1"}},
    "cut download": {"method": "GET", "action": "cut", "upstream": True, "send_bytes": 7},
    "stalled download": {"method": "GET", "action": "stall", "stage": "body", "upstream": True,
                         "send_bytes": 3},
    "507": {"method": "PUT", "action": "respond", "status": 507, "body": "full"},
}


# On a drive, its own answers beside those: a request refused for too many
# (429 with Retry-After, and Google's 403 of a rate limit), and a full drive
# in its own words (Google's 403 storageQuotaExceeded on an upload, Graph's
# 507 insufficientStorage).
GRAPH_JSON = {"Content-Type": "application/json"}
if DRIVE:
    FAULTS["429"] = {"action": "respond", "status": 429,
                     "headers": dict(GRAPH_JSON, **{"Retry-After": "1"}),
                     "body": '{"error":{"code":"tooManyRequests","message":"Too many requests"}}'}
if DRIVE == "google":
    FAULTS["403 rate limit"] = {
        "action": "respond", "status": 403, "headers": GRAPH_JSON,
        "body": '{"error":{"code":403,"errors":[{"domain":"usageLimits",'
                '"reason":"userRateLimitExceeded","message":"User rate limit exceeded."}]}}'}
    FAULTS["507"] = {
        "path": "/upload/", "action": "respond", "status": 403, "headers": GRAPH_JSON,
        "body": '{"error":{"code":403,"errors":[{"domain":"global",'
                '"reason":"storageQuotaExceeded","message":"The user\'s Drive storage quota '
                'has been exceeded."}]}}'}
elif DRIVE == "onedrive":
    FAULTS["507"] = {
        "method": "PUT", "action": "respond", "status": 507, "headers": GRAPH_JSON,
        "body": '{"error":{"code":"insufficientStorage","message":"Insufficient Space '
                'Available"}}'}


def drive_control(path, body=None, method="POST"):
    """A control request to the drive's mock; its answer, parsed."""
    data = None if method == "GET" else json.dumps({} if body is None else body).encode()
    request = urllib.request.Request(f"{DRIVE_CONTROL}{path}", method=method, data=data)
    with urllib.request.urlopen(request, timeout=30, context=PROXY_TLS) as reply:
        return json.loads(reply.read() or b"null")


# The downloads a drive's mock has served (on its content host, which the
# devices reach without the proxy).
def drive_downloads():
    if DRIVE == "google":
        return drive_control("/__control/stats", method="GET")["by_route"].get(
            "GET /content/{id}", 0)
    return drive_control("/_mock/state", method="GET")["counters"].get("download_requests", 0)


# The faults of a drive's content host, where the bytes of a download come
# from: Google's next content read sends 64 MB and then nothing (the program
# bounds the read and gives up on it), Graph's download host answers 503.
if DRIVE:
    FAULTS["content host"] = None


def faulted_run(name):
    kinds = [k for k in FAULTS if ("full" if k == "507" else "fault") in EVENTS]
    # A full server, when asked for, is one fault in two.
    kind = "507" if "full" in EVENTS and rng.random() < 0.5 else rng.choice(kinds)
    if kind == "content host":
        # On the device that holds the fewest books, which has the most to
        # download.
        name = min(online(), key=lambda n: (len(live_books(n)), n))
        before = drive_downloads()
        if DRIVE == "google":
            drive_control("/__control/script", {"endless_content": 1})
        else:
            drive_control("/_mock/faults", [{"target": "download", "status": 503,
                                             "headers": {"Retry-After": "1"}}])
        run(name)
        met = drive_downloads() > before
        if DRIVE == "google":
            drive_control("/__control/script", {"endless_content": 0})
        else:
            drive_control("/_mock/reset")
    else:
        proxy_rules([{"action": "proxy", "times": rng.randint(0, 15)},
                     dict(FAULTS[kind], times=1)])
        run(name)
        # Counted when the run met it (it may end before that request).
        met = any(e["rule"] == 1 for e in proxy_call("GET", "log"))
    if met:
        figures["storage_faults"][kind] = figures["storage_faults"].get(kind, 0) + 1
    clear_faults()




def token_refused_run(name):
    """A run whose access token stops being taken once a random number of
    its requests went through, long before the time the token was given
    for: the Google mock refuses every token it gave from then on (the run's
    next request is held at the proxy meanwhile); on Graph the proxy answers
    that request 401 InvalidAuthenticationToken, as Graph does for a token
    it no longer takes. The run signs in again with its refresh token and
    goes on."""
    figures["runs"] += 1
    figures["token_refusals"] += 1
    pid_file = f"{WORK}/{name}/bq.pid"
    passed = {"action": "proxy", "times": rng.randint(0, 15)}
    if DRIVE == "google":
        proxy_rules([passed, {"hold": True, "times": 1}])
    else:
        proxy_rules([passed, {
            "action": "respond", "status": 401, "times": 1,
            "headers": dict(GRAPH_JSON, **{"WWW-Authenticate": 'Bearer error="invalid_token"'}),
            "body": '{"error":{"code":"InvalidAuthenticationToken",'
                    '"message":"Access token has expired or is not yet valid."}}'}])
    proc = subprocess.Popen(device_args(name, RUN), env=device_env(name), stdout=subprocess.PIPE,
                            text=True)
    if DRIVE == "google":
        while proc.poll() is None and not any(e["held"] for e in proxy_call("GET", "log")):
            time.sleep(0.02)
        drive_control("/__control/expire")
        proxy_call("POST", "release")
    out, _ = proc.communicate()
    reply = reply_of(replies_of(out), 1)
    heard(name, reply)
    timeline.append((time.time(), f"{name} ran with its token refused: "
                     f"{reply.get('completion')} "
                     f"{reply.get('deferred_reason') or reply.get('user_error_code') or ''}"))
    clear_faults()
    return reply


# What the devices must hold alike: the rows the sync carries, by their uuids
# and contents, without the columns that are the device's own (when it
# imported a book, where its files are, whether a place was taken from its
# own reading statistics, its own sync bookkeeping).
LOCAL = {"sync_status", "last_synced_at", "last_sync_error", "sync_attempt_count",
         "next_sync_attempt_at", "path", "cover_path", "local_path", "local_applied", "added_at",
         "source"}
# And the columns of one table that the sync does not carry: a place
# travels with its version's time, which the devices that receive it take
# as its time of reading; the device that read keeps its own, which is
# earlier once its clock was set back (a version's time never goes back).
LOCAL_OF = {"book_reading_positions": {"last_read_at"}}
TABLES = {}


def synced_state(name):
    state = {}
    for table, key in TABLES.items():
        columns = [c for c in column(name, f"SELECT name FROM pragma_table_info('{table}')")
                   if c not in LOCAL and c not in LOCAL_OF.get(table, ())]
        # A deletion is compared as the row's absence: a record made and
        # deleted before another device saw it never reaches that device.
        live = " WHERE deleted_at IS NULL" if "deleted_at" in columns else ""
        rows = sql(name, f"SELECT {', '.join(columns)} FROM {table}{live}")
        state[table] = (columns, sorted(tuple(str(v) for v in row) for row in rows))
    files = {}
    for uuid, path in sql(name, "SELECT uuid, path FROM books"):
        with open(f"{WORK}/{name}/data/{path}", "rb") as f:
            files[uuid] = hashlib.sha256(f.read()).hexdigest()
    state["book files"] = (["uuid", "sha256"], sorted(files.items()))
    return state


def waiting(name):
    """What a device still holds back once every run said "completed": a
    record set aside or waiting for a book or parent it holds, a change not
    yet uploaded, a book file not uploaded or not yet downloaded, work still
    asked for, a chosen cover not drawn or not sent. A run that completes
    while any of these waits reports a failure as success."""
    found = []

    def rows(label, query, params=()):
        for row in sql(name, query, params):
            found.append(f"{label}: {row}")

    rows("set aside", "SELECT entity_type, entity_uuid, last_error FROM "
         "cloud_sync_deferred_remote_records WHERE last_error IS NOT NULL")
    # A record of a book deleted on the account may wait for its import
    # again; one whose book or parent is here has nothing left to wait for.
    rows("waits for what is here", "SELECT entity_type, entity_uuid, book_uuid, "
         "parent_entity_type, parent_entity_uuid FROM cloud_sync_deferred_remote_records d "
         "WHERE last_error IS NULL AND (d.book_uuid IS NULL OR d.book_uuid IN (SELECT uuid FROM "
         "books)) AND (d.parent_entity_type IS NULL "
         "OR (d.parent_entity_type = 'note' AND d.parent_entity_uuid IN "
         "(SELECT uuid FROM notes WHERE deleted_at IS NULL)) "
         "OR (d.parent_entity_type = 'book_folder' AND d.parent_entity_uuid IN "
         "(SELECT uuid FROM book_folders WHERE deleted_at IS NULL)))")
    rows("queued", "SELECT entity_type, entity_uuid, operation, status, last_error FROM "
         "cloud_sync_queue WHERE status NOT IN ('done')")
    rows("book file not uploaded", "SELECT book_uuid, status, last_error FROM cloud_book_files "
         "WHERE status != 'uploaded' AND book_uuid IN (SELECT uuid FROM books)")
    rows("book download", "SELECT book_uuid, status, last_error FROM cloud_book_buffer "
         "WHERE status != 'done'")
    for table in TABLES:
        cols = column(name, f"SELECT name FROM pragma_table_info('{table}')")
        if "sync_status" in cols:
            key = "uuid" if "uuid" in cols else cols[0]
            rows(f"{table} not uploaded", f"SELECT {key}, sync_status, "
                 f"{'last_sync_error' if 'last_sync_error' in cols else 'NULL'} FROM {table} "
                 "WHERE sync_status != 'synced'")
    marks = ", ".join("?" for _ in UPKEEP)
    rows("work asked for", "SELECT reason, status, entity_keys_json FROM cloud_sync_intents WHERE "
         f"status IN ('pending', 'running') AND reason NOT IN ({marks})", UPKEEP)
    rows("cover not applied", "SELECT book_uuid FROM book_cover_selections "
         "WHERE local_applied = 0")
    # A cover this device chose and has not stored on the account: one
    # whose upload is refused in every pass waits here for good.
    rows("cover not sent", "SELECT book_uuid, last_error FROM cloud_book_cover_receipts "
         "WHERE pending = 1 AND book_uuid IN (SELECT uuid FROM books) AND book_uuid NOT IN "
         "(SELECT book_uuid FROM excluded_book_ids)")
    rows("cover redraw queued", "SELECT book_uuid FROM generated_cover_refreshes")
    # The cover the book shows: its file is there, and a chosen image is
    # the one chosen.
    for uuid, cover, selection in sql(
            name, "SELECT b.uuid, b.cover_path, s.selection_json FROM books b "
            "LEFT JOIN book_cover_selections s ON s.book_uuid = b.uuid"):
        if not cover or not os.path.isfile(f"{WORK}/{name}/data/{cover}"):
            found.append(f"cover file missing: {uuid} {cover}")
            continue
        chosen = (json.loads(selection).get("object") or {}) if selection else {}
        if chosen.get("sha256"):
            with open(f"{WORK}/{name}/data/{cover}", "rb") as f:
                if hashlib.sha256(f.read()).hexdigest() != chosen["sha256"]:
                    found.append(f"cover not the chosen one: {uuid} {cover}")
    return found


def differences(states):
    lines = []
    for table in states["A"]:
        columns = states["A"][table][0]
        sets = {n: set(s[table][1]) for n, s in states.items()}
        common = set.intersection(*sets.values())
        for n, rows in sets.items():
            for row in sorted(rows - common):
                lines.append(f"  {table} only on {n}: {dict(zip(columns, row))}")
    return lines


def main():
    for table in ["books", "notes", "book_highlights", "book_bookmarks", "book_tags",
                  "book_folders", "book_folder_memberships", "book_cover_selections",
                  "book_reading_positions"]:
        if column("A", "SELECT count(*) FROM sqlite_master WHERE name = ?", (table,))[0]:
            TABLES[table] = True
    start_server()
    clear_faults()
    started = time.time()
    counts = {}
    # Each step's event after its action, by its share of the steps; a step
    # whose event is not chosen ends with a plain run or none.
    shares = [("outage", 0.08), ("kill", 0.12), ("fault", 0.1), ("empty", 0.01),
              ("rollback", 0.02), ("token", 0.06)]
    # Each soak empties the server's folder once and rolls it back once
    # (its copy taken before) when asked to, at steps of its seed.
    planned = {}

    def plan(event, low, high):
        step = rng.randint(int(ACTIONS * low), max(int(ACTIONS * high), int(ACTIONS * low)))
        while step in planned:
            step += 1
        planned[step] = event

    if "rollback" in EVENTS:
        plan("rollback", 0.15, 0.35)
        plan("rollback", 0.55, 0.8)
    if "empty" in EVENTS:
        plan("empty", 0.35, 0.55)
    if "skew" in EVENTS:
        plan("clock probe", 0.4, 0.7)
    if "join" in EVENTS:
        plan("join", 0.15, 0.3)
    if "jump" in EVENTS:
        plan("clock jump", 0.3, 0.45)
        plan("clock back", 0.6, 0.8)
    if "restart" in EVENTS:
        plan("restart", 0.1, 0.5)
        plan("restart", 0.5, 0.9)
    if "offline" in EVENTS:
        plan("offline", 0.1, 0.3)
        plan("online", 0.6, 0.85)
    if "disk" in EVENTS:
        plan("disk full", 0.25, 0.45)
        plan("disk back", 0.6, 0.8)
    # The device whose clock jumps, and by how much.
    jumper, jump = "A", 0
    if "jump" in EVENTS:
        jumper = rng.choice([n for n in DEVICES if n != "C" or "join" not in EVENTS])
        jump = rng.choice([3600, -3600])
    before_jump = SKEW[jumper]
    away = rng.choice(["A", "B"]) if "offline" in EVENTS else None
    for step in range(ACTIONS):
        figures["offline_steps"] += len(offline)
        figures["disk_full_steps"] += len(disk_full)
        name = rng.choice(joined)
        label = act(name)
        counts[label] = counts.get(label, 0) + 1
        figures["actions"] += 1
        roll = rng.random()
        event = None
        for kind, share in shares:
            if roll < share:
                event = kind
                break
            roll -= share
        if event not in EVENTS and not (event == "fault" and "full" in EVENTS):
            event = "run" if rng.random() < 0.35 else None
        event = planned.get(step, event)
        if event == "outage":
            figures["server_faults"] += 1
            stop_server()
            run(rng.choice(online()))
            start_server()
        elif event == "kill":
            killed_run(rng.choice(online()))
        elif event == "fault":
            faulted_run(rng.choice(online()))
        elif event == "token":
            token_refused_run(rng.choice(online()))
        elif event == "join":
            join("C")
        elif event == "restart":
            restarted_run(rng.choice(online()))
        elif event == "clock jump":
            clock_jump(jumper, before_jump + jump)
        elif event == "clock back":
            clock_jump(jumper, before_jump)
        elif event == "empty":
            server_folder_event("empty")
        elif event == "rollback":
            # The first takes the copy, the next puts it back.
            server_folder_event("copy" if snapshot is None else "rollback")
        elif event == "clock probe" and not offline:
            # The probe needs every device to sync.
            clock_probe()
        elif event == "offline":
            offline.add(away)
        elif event == "online":
            offline.discard(away)
        elif event == "disk full":
            fill_disk(SMALL_DISK)
        elif event == "disk back":
            free_disk(SMALL_DISK)
        elif event == "run":
            run(rng.choice(online()))
        # A device whose disk is full goes on syncing as its scheduler
        # would, a run after each step.
        for name in sorted(disk_full):
            if name in online():
                run(name)
    offline.clear()
    for name in list(disk_full):
        free_disk(name)
    clear_faults()
    acted = time.time()
    print(f"seed {SEED}: {figures['actions']} actions ({json.dumps(counts, sort_keys=True)}), "
          f"{figures['runs']} runs, {figures['kills']} kills, "
          f"{figures['server_faults']} server outages, {figures['restarts']} server restarts "
          f"mid-run, {figures['join_kills']} kills of a first join, "
          f"{figures['clock_jumps']} clock jumps, {figures['token_refusals']} tokens refused "
          f"mid-run, {figures['disk_full_steps']} steps of a full disk (its runs said "
          f"{json.dumps(figures['disk_full_runs'], sort_keys=True)}, its actions "
          f"{json.dumps(figures['disk_full_actions'], sort_keys=True)}), "
          f"{figures['offline_steps']} steps of a device "
          f"offline, storage faults "
          f"{json.dumps(figures['storage_faults'], sort_keys=True)}, server folder emptied "
          f"{figures['emptied']} and rolled back {figures['rolled_back']} times, clocks "
          f"{json.dumps(SKEW, sort_keys=True)} ({figures['clock_probes']} probes), in "
          f"{acted - started:.1f} s", flush=True)

    # Rounds of runs until one round where every run completed leaves the
    # devices alike; then every run of one more round must complete and
    # change nothing.
    last = None
    for round_no in range(1, 9):
        outcomes = {}
        for name in DEVICES:
            wait_due(name)
            outcomes[name] = run_as_scheduled(name)
        completions = {n: r.get("completion") for n, r in outcomes.items()}
        reasons = {n: r.get("deferred_reason") or r.get("user_error_code")
                   for n, r in outcomes.items() if r.get("completion") != "completed"}
        states = {n: synced_state(n) for n in DEVICES}
        alike = not differences(states)
        print(f"round {round_no}: {completions}{' alike' if alike else ''}"
              f"{f' why: {reasons}' if reasons else ''}", flush=True)
        if alike and all(c == "completed" for c in completions.values()):
            last = states
            rounds = round_no
            break
    if last is None:
        for name, reply in outcomes.items():
            if reply.get("completion") != "completed":
                print(f"  {name}'s last run: {json.dumps(reply)[:1500]}")
        fail("the devices did not converge:\n" + "\n".join(differences(states)[:60]))
    converged = time.time()
    for name in DEVICES:
        wait_due(name)
        reply = run_as_scheduled(name)
        if reply.get("completion") != "completed":
            fail(f"{name}'s run after convergence: {json.dumps(reply)[:1500]}")
    states = {n: synced_state(n) for n in DEVICES}
    if differences(states) or states != last:
        fail("a run after convergence changed the devices:\n" + "\n".join(differences(states)[:60]))
    for name in DEVICES:
        # A download's partial file, or a file the storage staged (".tmp"
        # and six letters or digits) that a killed run left and the next
        # start did not sweep.
        leftovers = [os.path.join(d, f) for d, _, fs in os.walk(f"{WORK}/{name}/data")
                     for f in fs if f.endswith(".partial") or STAGED.fullmatch(f)]
        if leftovers:
            fail(f"{name} keeps staged files: {leftovers}")
        # Kills and a full disk leave the database whole.
        damage = column(name, "PRAGMA integrity_check")
        if damage != ["ok"]:
            fail(f"{name}'s database is damaged: {damage[:10]}")
        held_back = waiting(name)
        if held_back:
            fail(f"{name}'s runs said completed while it held back:\n  " +
                 "\n  ".join(held_back[:40]))
    live_notes = set(column("A", "SELECT uuid FROM notes WHERE deleted_at IS NULL"))
    lost = sorted(made_notes - live_notes)
    if lost:
        fail(f"{len(lost)} of the {len(made_notes)} notes made and never deleted are gone: {lost}")
    contents = dict(sql("A", "SELECT uuid, content FROM notes WHERE deleted_at IS NULL"))
    # A note's last write stays when it was made in sequence, on the one
    # latest version, or, on true clocks, two seconds or more after the
    # write before it; made beside another
    # write on a wrong clock, it stays or is kept as an open conflict on the
    # device that made it.
    overwritten = []
    for uuid, writes in note_writes.items():
        when, content, seen, writer, _ = writes[-1]
        if uuid in deleted_notes or contents.get(uuid) == content:
            continue
        apart = len(writes) == 1 or when - writes[-2][0] >= 2
        if not seen and (not apart or WRONG_CLOCKS):
            if not apart or kept_as_conflict(writer, uuid, content):
                continue
        overwritten.append(f"{uuid}: {contents.get(uuid)!r}, last written {content!r} on "
                           f"{writer}{'' if seen else ' beside the write before it'}")
        # Its writes among the runs and folder events, from the first write.
        events = sorted([(t, f"{w} wrote {c!r} at {v[1] if v else '-'}{'' if s else ' (beside)'}")
                         for t, c, s, w, v in writes] +
                        [e for e in timeline if e[0] >= writes[0][0]])
        overwritten.extend(f"    {t - writes[0][0]:7.2f} s  {what}" for t, what in events)
    if overwritten:
        lost = sum(1 for line in overwritten if not line.startswith(" "))
        fail(f"{lost} notes lost their last edit:\n  " + "\n  ".join(overwritten))
    # An action the full disk refused says so (the user can free space and
    # do it again), or its session could not open the library at all.
    unclear = {code: n for code, n in figures["disk_full_actions"].items()
               if code not in ("done", "disk_full", "no reply")}
    if unclear:
        fail(f"actions on the full disk failed without saying that the disk is full: {unclear}")
    # So does a run that failed as a command, not with a run's sentence.
    unclear = {code: n for code, n in figures["disk_full_runs"].items()
               if code in ("sqlite", "io_error", "unexpected")}
    if unclear:
        fail(f"runs on the full disk failed without saying that the disk is full: {unclear}")
    if unexplained or completed_while_claimed:
        fail(f"{len(unexplained)} of {figures['runs']} runs did not say why they did not "
             f"complete: {unexplained[:20]}; {len(completed_while_claimed)} said completed "
             f"while a claim of no run held a change back: {completed_while_claimed[:20]}")
    held = {t: len(s[1]) for t, s in last["A"].items()}
    print(f"seed {SEED}: converged in {rounds} rounds, {converged - acted:.1f} s after the "
          f"actions; {figures['runs']} runs in all; nothing lost ({len(made_notes)} notes "
          f"made and kept, their last edits too); {figures['not_completed']} runs that did not "
          f"complete, each with its sentence; rows on each device: {json.dumps(held)}",
          flush=True)
    stop_server()


try:
    main()
finally:
    stop_server()
