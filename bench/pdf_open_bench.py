#!/usr/bin/env python3
"""Opening a PDF in the real program, timed from outside, and its memory.

    bench/pdf_open_bench.py [--build BUILD_DIR] [--runs N] [--keep] [--pdf FILE]
                            [--root DIR]... [--exec-only] [--open-only]
                            [--evince] [--no-evince] [--cores LIST]
                            [--quiet SECONDS] [--library N] [--back]

Makes a 300-page PDF of real text (groff -ms, then ps2pdf; --pdf gives
another, such as a manual Debian installs, in its place), a second one
for opening into the running program, and a 5 MB EPUB (pandoc, with
photographs), imports them into a library through bq-invoke, and then runs
the installed program under its own Xvfb and session bus, with
BRINDLEQUAY_LOG=debug so that the pages' timing marks reach its log:

  exec   `brindlequay BOOK.pdf` until the first page's text is on the
         screen (`exec_ms`, the back end's image of the page; see
         --evince for how it is seen), until the picture that stays
         (`stays_ms`: the last change of the whole screen's colours, not
         of the byte beside them that the display keeps and does not show,
         before it held still for two seconds), and until the reader's own
         page (the back end's drawing under its text layer) is painted
         (`own_page_ms`), split into where the
         time went: the main window shown (the library page is not
         loaded behind the reader until the library is asked for), reader
         created, the back end's native drawing of the first page laid
         over the reader (until the reader page shows its own), reader
         opening the book, the book prepared, the page image drawn and
         shown by
         the reader page and by the surface, the book read (its pages
         and outline), first page painted, split into its text layer and
         its drawing (the older marks of a PDF.js runtime and worker stay
         listed, for a tree measured beside one that had them).
  second `brindlequay OTHER.pdf` into the running program (the desktop's
         double click on a file) until its first page's text is on the
         screen, and until the reader's own page is painted, split the same way
         from the hand-over. --open-only times these two and no memory.
  pss    the whole process tree's PSS (the program and its WebKit
         processes, from /proc/PID/smaps_rollup) with no book open, with
         the PDF open from exec, with the PDF opened into a program that
         showed its library first, the same after turning 60 pages (real
         keys), and with the EPUB open from exec, each a few seconds after
         it settled; the reading after the turns is taken again after
         --quiet seconds more, when the web processes have had their
         periodic memory check.
  evince the same PDF in Evince under the same display, whenever memory is
         measured (--no-evince leaves it out): the PSS of its process tree
         open, after turning 60 pages with real keys, and --quiet seconds
         after that, in turns with ours (the order swapped every run).

With --evince, each run also times Evince (`evince FILE.pdf`, the
installed one) on the same PDFs, in turns with ours (the order swapped
each run): exec to its first page's text on the screen, and a second
`evince OTHER.pdf` beside it to that one's text. Both sides are timed the
same way, from outside, by grabbing the screen (bench/screen_probe.py)
until a band across the window shows text on a white page that was not
there before: for us that is the first page the reader shows, which is
the back end's image of the page until the reader's own page (with its
text layer, for selection) replaces it; `own_page_ms` is the latter, from
the page's timing mark. Both programs run on the cores of --cores.

With --root (given more than once), each run starts the programs of
installed trees in turn (`DESTDIR=DIR cmake --install BUILD --prefix /usr`),
so that a before and an after meet the same load; --exec-only leaves out
the memory readings and the second PDF; --library N adds N books to the
library (rows only), for a library page with more to load.

The turns (ours with Right, Evince with n) are timed from the key to the
last change of the screen over the windows shown (bench/page_turn_probe.c
--last --windows, which reads them through shared memory), each
once the screen has held still after the one before; each run gives its
median and 90th percentile. With --back, the same number of pages is then
turned back (ours with Left, Evince with p), timed the same way and given
beside the forward turns. With --turns-only, a run is the exec to text,
the memory 10 s after exec, the turns from the first page and the memory
after them, for ours and for Evince; --late S adds a second reading of
ours and of the floor S seconds after exec, before the turns (the engine
gives back some of what a page's opening freed only once the page has been
idle for about ten seconds); --floor adds the engine's own floor
(bench/webkit_floor_probe.c, one web view of one line of text) 10 s after
its exec in the same runs, and sets our tree's PSS, USS and private dirty
pages beside it, as bench/memory_breakdown.py reads them (with the load
average at each reading: PSS and USS move with the other programs of the
same engine on the machine, the dirty pages do not); and the engine's
floor of a page
turn (bench/webkit_floor_probe.c given the same PDF's pages as
pictures: one web view showing them, the next one decoded ahead, turned with Right),
timed as the turns of both programs are.

Each run starts every tree's books at their first page again, so that one
run's page turns do not leave the next at a later page.

Prints each run and the medians in milliseconds and MB, and, beside them,
the figures of the program a user would pick instead: Evince's times
measured here with --evince, else those given on the issue (362-374 ms
exec to text, 434 ms for a next window); Evince's memory measured in the
same runs (unless --no-evince), with the ratios of ours to it and our
growth over the turns, beside the issue's 51-57 MB; Foliate 328 MB PSS
with the EPUB open.
"""

import argparse
import io
import os
import random
import re
import shutil
import signal
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, 'bench'))
from make_large_epub import make_large_epub  # noqa: E402
from memory_breakdown import breakdown, tree, write_back_files  # noqa: E402
from screen_probe import ScreenProbe  # noqa: E402
APP_ID = 'com.morvai.brindlequay'
PEERS = {'exec_ms': 368, 'second_ms': 434, 'pss_pdf_mb': (51, 57), 'pss_epub_mb': 328}
# The band of the screen the probe reads (both windows stand at the top
# left of the bare display, their pages' text crosses it), and how many
# pixels of new text in it count as the page's text shown: a page of text
# gives several thousand, a window title a few hundred.
PROBE_BAND = (0, 250, 1280, 200)
PROBE_TEXT = 1500
# The whole screen, watched after the first text until it holds still: the
# picture that stays is the last change of it.
SCREEN = (0, 0, 1280, 800)
# A turn's last change is the one after which the screen held still this
# long (ms); the next turn waits for the same stillness.
TURN_QUIET_MS = 400
# The height of the turn floor's pages (its view's, 720 px high).
FLOOR_PAGE_HEIGHT = 720
# The memory reading from exec, as the figures take it (s).
EXEC_READING_S = 10.0
# Set by --breakdown: each memory reading also prints what each process's
# memory is made of (bench/memory_breakdown.py).
BREAKDOWN = False
TIMING = re.compile(r'\[timing\] (\S+) (\d+)')


def now_ms():
    return time.time() * 1000.0


def words(rng, vocabulary, n):
    return ' '.join(rng.choice(vocabulary) for _ in range(n))


def installed_roots(build, roots, work):
    """The installed trees to run: `roots`, else BUILD installed under WORK."""
    if roots:
        return [os.path.abspath(r) for r in roots]
    subprocess.run(['cmake', '--install', build, '--prefix', '/usr', '--strip'],
                   env={**os.environ, 'DESTDIR': os.path.join(work, 'root')},
                   stdout=subprocess.DEVNULL, check=True)
    return [os.path.join(work, 'root')]


def close_work(display, work, keep):
    """Ends the display and removes the work folder, or says where it is kept."""
    if display:
        display.close()
    if keep:
        print(f'work folder: {work}')
    else:
        shutil.rmtree(work, ignore_errors=True)


def make_pdf(path, title, pages, seed):
    """A groff -ms document of plain paragraphs, about `pages` pages long."""
    rng = random.Random(seed)
    vocabulary = [''.join(rng.choice('abcdefghijklmnoprstuvwy') for _ in range(rng.randint(2, 9)))
                  for _ in range(3000)]
    roff = path + '.ms'
    with open(roff, 'w') as out:
        out.write(f'.TL\n{title}\n.AU\nQuay Writer\n')
        # Somewhat more than `pages` pages at groff's default 10-point
        # Times, cut to the count by groff's -o.
        for chapter in range(1, pages // 4 + 1):
            out.write(f'.NH\nChapter {chapter}\n')
            for _ in range(10):
                out.write('.PP\n' + words(rng, vocabulary, 420).capitalize() + '.\n')
    with open(path, 'wb') as pdf:
        groff = subprocess.Popen(['groff', '-ms', '-Tps', f'-o1-{pages}', roff], stdout=subprocess.PIPE)
        subprocess.run(['ps2pdf', '-', '-'], stdin=groff.stdout, stdout=pdf, check=True)
        groff.wait()
    info = subprocess.run(['pdfinfo', path], capture_output=True, text=True, check=True).stdout
    count = int(re.search(r'Pages:\s+(\d+)', info).group(1))
    if count != pages:
        raise SystemExit(f'{path}: {count} pages, not {pages}')


class Display:
    def __init__(self):
        self.proc = None
        # Benches run side by side each take displays from a base of their own.
        base = int(os.environ.get('BQ_BENCH_DISPLAY_BASE', '300'))
        for n in range(base, base + 40):
            if os.path.exists(f'/tmp/.X{n}-lock'):
                continue
            proc = subprocess.Popen(['Xvfb', f':{n}', '-screen', '0', '1280x800x24'],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(1)
            if proc.poll() is None:
                self.proc, self.name = proc, f':{n}'
                return
        raise SystemExit('no free display')

    def close(self):
        if self.proc:
            self.proc.terminate()
            self.proc.wait()


class Program:
    """The program in a process group of its own, on a session bus of its own
    (a later start hands its books over through it); every line it writes
    is kept with the time it arrived."""

    def __init__(self, program, env, args, cores=None):
        self.lines = []
        self.pin = ['taskset', '-c', cores] if cores else []
        self.lock = threading.Lock()
        self.bus = subprocess.Popen(['dbus-daemon', '--session', '--nofork', '--print-address=1'],
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                    start_new_session=True)
        self.env = {**env, 'DBUS_SESSION_BUS_ADDRESS': self.bus.stdout.readline().decode().strip()}
        self.program = program
        self.started = now_ms()
        self.proc = subprocess.Popen([*self.pin, program, *args], env=self.env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     start_new_session=True)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def hand_over(self, path):
        """A later start of the program with a book, as the desktop makes one."""
        subprocess.run([*self.pin, self.program, path], env=self.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=30, check=True)

    def _read(self):
        for raw in self.proc.stdout:
            line = raw.decode(errors='replace').rstrip('\n')
            with self.lock:
                self.lines.append((now_ms(), line))

    def marks(self, name):
        """The wall-clock times the pages gave for a timing mark, in order."""
        with self.lock:
            found = [TIMING.search(line) for _, line in self.lines]
        return [float(m.group(2)) for m in found if m and m.group(1) == name]

    def arrival(self, text, after=0.0):
        with self.lock:
            for at, line in self.lines:
                if at >= after and text in line:
                    return at
        return None

    def wait(self, probe, what, timeout=60.0):
        end = time.time() + timeout
        while time.time() < end:
            value = probe()
            if value:
                return value
            if self.proc.poll() is not None:
                break
            time.sleep(0.01)
        self.stop()
        tail = '\n'.join(line for _, line in self.lines[-40:])
        raise SystemExit(f'timed out waiting for {what}\n{tail}')

    def pid(self):
        return self.proc.pid

    def stop(self):
        try:
            os.killpg(self.proc.pid, signal.SIGTERM)
            self.proc.wait(10)
        except ProcessLookupError:
            pass
        except subprocess.TimeoutExpired:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()
        try:
            os.killpg(self.bus.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        self.bus.wait()


def pss_mb(pid):
    """PSS of the process and all its descendants, each process's share, and
    the tree's pages private to one process (USS): PSS divides the pages of
    the shared libraries among every process on the machine that maps them,
    so it moves with what else runs; USS does not."""
    total, uss, parts = 0, 0, {}
    write_back_files()
    for p in tree(pid):
        own_uss = 0
        try:
            with open(f'/proc/{p}/smaps_rollup') as f:
                rollup = f.read()
            with open(f'/proc/{p}/comm') as f:
                name = f.read().strip()
        except OSError:
            continue
        kb = int(re.search(r'^Pss:\s+(\d+) kB', rollup, re.M).group(1))
        private = sum(int(v) for v in re.findall(r'^Private_(?:Clean|Dirty):\s+(\d+) kB', rollup, re.M))
        uss += private
        total += kb
        parts.setdefault(name, []).append(round(kb / 1024.0, 1))
        parts.setdefault('uss ' + name, []).append(round(private / 1024.0, 1))
        if p == pid:
            # The program's own process: PSS and USS, which the tree's
            # figures would hide within their noise.
            parts['main_pss_uss'] = [round(kb / 1024.0, 1), round(private / 1024.0, 1)]
    parts['uss_total'] = [round(uss / 1024.0, 1)]
    # The tree's PSS, USS and private dirty pages as bench/memory_breakdown.py
    # reads them (each mapping once, however the process's memory moves while
    # it is read), the figures set beside the engine's floor, with the load
    # they were read at.
    summary = breakdown(pid, out=io.StringIO())
    careful = [round(sum(v[i] for v in summary.values()) / 1024.0, 1) for i in range(3)]
    if BREAKDOWN:
        breakdown(pid)
    parts = {k: sorted(v, reverse=True) for k, v in sorted(parts.items())}
    parts['careful'] = careful
    parts['load'] = os.getloadavg()[0]
    return total / 1024.0, parts


def median(values):
    return round(statistics.median(values), 1)


def add_library_rows(db_path, count):
    """`count` more books as rows of the library (no files: the library page
    lists them, with generated covers), most of them read once, so that its
    first page has a full home and grid to show."""
    rng = random.Random(5)
    with sqlite3.connect(db_path) as db:
        for i in range(count):
            uuid = f'{rng.getrandbits(32):08x}-0000-4000-8000-{i:012x}'
            added = 1600000000 + rng.randrange(100000000)
            db.execute('INSERT INTO books(uuid, title, author, size, is_pinned, added_at, updated_at) '
                       'VALUES(?, ?, ?, ?, 0, ?, ?)',
                       (uuid, f'Shelf Book {i}', f'Author {i % 300}', rng.randrange(50000000), added, added))
            if rng.random() < 0.6:
                db.execute('INSERT INTO book_stats(book_uuid, last_read_at, last_percentage, updated_at) '
                           'VALUES(?, ?, ?, ?)', (uuid, added + 1000, rng.random(), added + 1000))
        # The manual order is made again, with these books, when first read.
        db.execute('UPDATE library_manual_state SET initialized = 0')


def settled_count(p, name, quiet=2.0, timeout=60.0):
    """How many times a timing mark came once none came for `quiet` seconds."""
    end = time.time() + timeout
    last, since = -1, time.time()
    while time.time() < end:
        count = len(p.marks(name))
        if count != last:
            last, since = count, time.time()
        elif time.time() - since >= quiet:
            break
        time.sleep(0.05)
    return last


def reset_places(db_path):
    """Every book opens at its start again: the page turns of one run would
    otherwise leave the next at a later page, and the last at the end."""
    with sqlite3.connect(db_path, timeout=10) as db:
        db.execute('UPDATE book_stats SET last_cfi = NULL, last_href = NULL, last_chapter_label = NULL, '
                   'last_percentage = 0')


def note_unseen(probe, display, args):
    """Says that the probe saw no page's text, with the most it saw, and
    keeps what the screen shows now."""
    shot = os.path.join(args.work, f'unseen-{int(now_ms())}.png')
    subprocess.run(['import', '-display', display.name, '-window', 'root', shot], check=False)
    print(f'note: no text seen on the screen (at most {probe.most} pixels); the screen: {shot}',
          flush=True)


def turn_pages(display, args, key):
    """Turns args.turns pages with real keys (XTest), each once the screen
    held still after the last, and returns each turn's milliseconds from
    the key to the last change of the screen over the windows shown
    (bench/page_turn_probe.c --last --windows, read through shared memory)."""
    keys = {**os.environ, 'DISPLAY': display.name}
    subprocess.run(['xdotool', 'mousemove', '300', '300'], env=keys, check=True)
    x, y, w, h = SCREEN
    out = subprocess.run([args.probe, '--last', str(TURN_QUIET_MS), '--windows', str(x), str(y), str(w), str(h),
                          str(args.turns), key, str(TURN_QUIET_MS)],
                         env=keys, capture_output=True, text=True, timeout=600)
    if out.returncode != 0:
        print(f'note: the turns stopped: {out.stderr.strip()}', flush=True)
    return [float(line.split()[2]) for line in out.stdout.splitlines() if line.startswith('turn ')]


def turn_figures(row, prefix, times):
    """A run's median and 90th percentile of its turns, into `row`."""
    row[prefix + 'turn_ms'] = statistics.median(times) if times else None
    row[prefix + 'turn_p90_ms'] = (statistics.quantiles(times, n=10)[-1]
                                   if len(times) >= 2 else None)


def read_on(p, env, display, args, row, pss, parts):
    """Reads on for a while, timing each turn (real keys over the page),
    then the tree's memory after the turns and --quiet seconds later."""
    turned = len(p.marks('reader:turned'))
    times = turn_pages(display, args, 'Right')
    turn_figures(row, '', times)
    # The reading waits until the turns stop, however many they were.
    done = settled_count(p, 'reader:turned') - turned
    if done < args.turns:
        print(f'note: {done} of {args.turns} key presses turned a page', flush=True)
    if args.back:
        turn_figures(row, 'back_', turn_pages(display, args, 'Left'))
        back = settled_count(p, 'reader:turned') - turned - done
        if back < args.turns:
            print(f'note: {back} of {args.turns} key presses turned a page back', flush=True)
    time.sleep(args.settle)
    total, parts['pdf_after_turns'] = pss_mb(p.pid())
    pss['pdf_after_turns'].append(total)
    time.sleep(args.quiet)
    total, parts['pdf_after_turns_quiet'] = pss_mb(p.pid())
    pss['pdf_after_turns_quiet'].append(total)


def at_exec_plus(p, seconds):
    """Waits until `seconds` after the program's exec."""
    left = p.started / 1000.0 + seconds - time.time()
    if left > 0:
        time.sleep(left)


def measure(program, env, display, args, pdf, other, epub, pss, parts):
    """One run: exec to the PDF's text, then (unless --exec-only) the second
    PDF into it and the memory readings."""
    reset_places(os.path.join(env['XDG_DATA_HOME'], APP_ID, 'data.db'))
    probe = ScreenProbe(display.name, PROBE_BAND)
    blank = probe.text_flags(probe.grab())
    p = Program(program, env, [pdf], args.cores)
    on_screen = probe.wait_for_text(PROBE_TEXT, before=blank, timeout=30)
    stays = probe.wait_for_still(SCREEN) if on_screen else None
    first = p.wait(lambda: p.marks('reader:first-page'), 'the first page of the PDF')[0]
    if on_screen is None:
        note_unseen(probe, display, args)
    begin = p.started
    shown = p.arrival('main window shown')
    created = p.arrival('embedded reader created')
    native = p.arrival('native page shown')
    row = {'exec_ms': (on_screen - begin) if on_screen else None,
           'stays_ms': (stays - begin) if stays else None,
           'own_page_ms': first - begin,
           'main_window_ms': (shown - begin) if shown else None,
           'reader_created_ms': (created - begin) if created else None,
           'native_page_ms': (native - begin) if native else None}
    for name in ('pdf:prepare', 'reader:open', 'reader:prepared', 'reader:page-image-drawn',
                 'reader:page-image-shown', 'pdf:page-image-asked', 'pdf:page-image-shown', 'pdf:decoders-ready', 'pdf:runtime-ready',
                 'pdf:worker-script', 'pdf:worker-handshake', 'pdf:worker-started',
                 'pdf:document-open', 'pdf:book-made', 'pdf:first-text-layer',
                 'pdf:first-drawn', 'pdf:first-page-prepared', 'pdf:first-shown'):
        got = p.marks(name)
        # The reader page's marks of the page image are told from the surface's.
        key = name.replace(':', '_') if name.startswith('reader:p') else name.split(':')[1]
        row[key + '_ms'] = (got[0] - begin) if got else None
    if args.timeline:
        # Every line of the program's log until then, in ms from exec: the
        # wall-clock marks of the pages where they carry one, else when the
        # line arrived.
        with p.lock:
            lines = list(p.lines)
        print('timeline (ms from exec):')
        for at, line in lines:
            m = TIMING.search(line)
            print(f'  {(float(m.group(2)) if m else at) - begin:7.0f}  {line[:160]}')
        args.timeline = False
    if args.exec_only:
        # The library page's own load, when it came after the first page.
        loaded = p.wait(lambda: p.arrival('main window shown'), 'the main window')
        row['main_window_ms'] = loaded - begin
        p.stop()
        probe.close()
        return row
    if args.turns_only:
        # The memory 10 s after exec, then the turns from the first page.
        at_exec_plus(p, EXEC_READING_S)
        total, parts['pdf'] = pss_mb(p.pid())
        pss['pdf'].append(total)
        if args.late:
            at_exec_plus(p, args.late)
            total, parts['pdf_late'] = pss_mb(p.pid())
            pss['pdf_late'].append(total)
        read_on(p, env, display, args, row, pss, parts)
        p.stop()
        probe.close()
        return row
    time.sleep(args.settle)
    total, parts['pdf'] = pss_mb(p.pid())
    pss['pdf'].append(total)

    count = len(p.marks('reader:first-page'))
    steps = ('reader:open', 'pdf:page-image-shown', 'pdf:runtime-ready', 'pdf:worker-started', 'pdf:document-open',
             'pdf:first-text-layer', 'pdf:first-drawn', 'pdf:first-page-prepared', 'pdf:first-shown')
    seen = {name: len(p.marks(name)) for name in steps}
    before = probe.text_flags(probe.grab())
    started = now_ms()
    handing = threading.Thread(target=p.hand_over, args=(other,))
    handing.start()
    on_screen = probe.wait_for_text(PROBE_TEXT, before=before, timeout=30)
    handing.join()
    second = p.wait(lambda: len(p.marks('reader:first-page')) > count and
                    p.marks('reader:first-page')[count], 'the first page of the second PDF')
    if on_screen is None:
        note_unseen(probe, display, args)
    probe.close()
    row['second_ms'] = (on_screen - started) if on_screen else None
    row['second_own_page_ms'] = second - started
    # Where the second open went, from the hand-over.
    for name in steps:
        got = p.marks(name)
        row['second_' + name.split(':')[1] + '_ms'] = (
            (got[seen[name]] - started) if len(got) > seen[name] else None)
    p.stop()
    if args.open_only:
        return row

    # No book open.
    p = Program(program, env, [])
    p.wait(lambda: p.arrival('main window shown'), 'the main window')
    time.sleep(args.settle)
    total, parts['none'] = pss_mb(p.pid())
    pss['none'].append(total)
    # The PDF opened into it: the library was shown, then hidden.
    p.hand_over(pdf)
    p.wait(lambda: p.marks('reader:first-page'), 'the first page of the PDF')
    time.sleep(args.settle)
    total, parts['pdf_after_library'] = pss_mb(p.pid())
    pss['pdf_after_library'].append(total)
    read_on(p, env, display, args, row, pss, parts)
    p.stop()

    # The EPUB open.
    p = Program(program, env, [epub])
    p.wait(lambda: p.marks('reader:first-page'), 'the first page of the EPUB')
    time.sleep(args.settle)
    total, parts['epub'] = pss_mb(p.pid())
    pss['epub'].append(total)
    p.stop()
    return row


def evince_env(env, work):
    """`env` with a fresh configuration, data and cache for Evince, so that
    it opens the PDF at its first page each time, knowing nothing of the
    last run."""
    home = tempfile.mkdtemp(prefix='evince-', dir=work)
    return {**env, 'XDG_CONFIG_HOME': os.path.join(home, 'config'),
            'XDG_DATA_HOME': os.path.join(home, 'data'),
            'XDG_CACHE_HOME': os.path.join(home, 'cache')}


def measure_evince(env, display, args, pdf, other, work):
    """Evince on the same PDFs, timed as ours is: exec to its first page's
    text on the screen, then a second `evince OTHER.pdf` (its next window,
    over the first) to that one's text. A fresh configuration each run, on
    a session bus of its own."""
    bus = subprocess.Popen(['dbus-daemon', '--session', '--nofork', '--print-address=1'],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, start_new_session=True)
    run_env = {**evince_env(env, work), 'DBUS_SESSION_BUS_ADDRESS': bus.stdout.readline().decode().strip()}
    pin = ['taskset', '-c', args.cores] if args.cores else []
    probe = ScreenProbe(display.name, PROBE_BAND)
    procs = []

    def start(path):
        procs.append(subprocess.Popen([*pin, 'evince', path], env=run_env, stdin=subprocess.DEVNULL,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                      start_new_session=True))
        return procs[-1]

    try:
        row = {}
        before = probe.text_flags(probe.grab())
        begin = now_ms()
        first = start(pdf)
        shown = probe.wait_for_text(PROBE_TEXT, before=before, alive=lambda: first.poll() is None)
        if shown is None:
            raise SystemExit('Evince showed no text')
        row['exec_ms'] = shown - begin
        stays = probe.wait_for_still(SCREEN)
        row['stays_ms'] = (stays - begin) if stays else None
        if not args.exec_only:
            time.sleep(args.settle / 2)
            before = probe.text_flags(probe.grab())
            begin = now_ms()
            start(other)
            shown = probe.wait_for_text(PROBE_TEXT, before=before)
            row['second_ms'] = (shown - begin) if shown else None
        return row
    finally:
        probe.close()
        for proc in procs:
            try:
                os.killpg(proc.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        for proc in procs:
            proc.wait()
        try:
            os.killpg(bus.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        bus.wait()
        # The daemon Evince started on the bus goes with it; its windows
        # leave the screen before the next run grabs it.
        time.sleep(0.5)


def visible_window(pid, env):
    """A window of process `pid` shown on the display, or None."""
    found = subprocess.run(['xdotool', 'search', '--onlyvisible', '--pid', str(pid)], env=env,
                           capture_output=True, text=True).stdout.split()
    return found[0] if found else None


def evince_memory(env, display, args, pdf, work):
    """Evince with the PDF: PSS of its process tree open, after the turns,
    and --quiet seconds later (MB), with its own session bus and a fresh
    configuration."""
    keys = {**env, 'DISPLAY': display.name}
    p = Program('evince', evince_env(env, work), [pdf], args.cores)
    try:
        window = p.wait(lambda: visible_window(p.pid(), keys), "Evince's window")
        if args.turns_only:
            at_exec_plus(p, EXEC_READING_S)
        else:
            time.sleep(args.settle)
        total, parts = pss_mb(p.pid())
        got = {'evince_pdf': total, 'evince_pdf_careful_pss': parts['careful'][0],
               'evince_pdf_careful_uss': parts['careful'][1]}
        subprocess.run(['xdotool', 'windowactivate', '--sync', window], env=keys,
                       stderr=subprocess.DEVNULL)
        # Evince's key for the next page in any view mode.
        times = turn_pages(display, args, 'n')
        turned = {}
        turn_figures(turned, '', times)
        if args.back:
            # And its key for the page before.
            turn_figures(turned, 'back_', turn_pages(display, args, 'p'))
        got.update({k: v for k, v in turned.items() if v is not None})
        time.sleep(args.settle)
        total, parts = pss_mb(p.pid())
        got['evince_after_turns'] = total
        got['evince_after_turns_careful_pss'] = parts['careful'][0]
        time.sleep(args.quiet)
        got['evince_after_turns_quiet'] = pss_mb(p.pid())[0]
        return got
    finally:
        p.stop()


def report_peer(results, roots):
    """Evince's medians beside each of ours, and the medians of the runs'
    ratios (ours over Evince's of the same turn)."""
    peer = results['evince']['rows']
    print('\nEvince (measured here, the same PDFs and cores):')
    for key in ('exec_ms', 'stays_ms', 'second_ms'):
        theirs = [r.get(key) for r in peer]
        if not any(v is not None for v in theirs):
            continue
        got = [v for v in theirs if v is not None]
        print(f'  {key:22} {median(got):8.1f}   range {min(got):.0f}-{max(got):.0f}')
        for root in roots:
            ours = [r.get(key) for r in results[root]['rows']]
            ratios = [a / b for a, b in zip(ours, theirs) if a is not None and b]
            mine = [v for v in ours if v is not None]
            if not ratios:
                continue
            label = f' [{root}]' if len(roots) > 1 else ''
            print(f'  {key}{label}: ours {median(mine):.0f} ms, Evince {median(got):.0f} ms, '
                  f'ratio (median of the runs\' ratios) {statistics.median(ratios):.2f}')


def report(result, root, evince):
    """Our medians; `evince` is Evince's memory in the same runs, by
    reading, or empty."""
    rows, pss, parts = result['rows'], result['pss'], result['parts']
    print(f'\nmedians (ms from exec unless said){" for " + root if root else ""}:')
    for key in rows[0]:
        values = [r[key] for r in rows if r[key] is not None]
        if values:
            print(f'  {key:22} {median(values):8.1f}   range {min(values):.0f}-{max(values):.0f}')
    def seen(key):
        return [r[key] for r in rows if r.get(key) is not None]

    if seen('exec_ms'):
        print(f'  exec to text: ours {median(seen("exec_ms")):.0f} ms, '
              f'Evince {PEERS["exec_ms"]} ms (the issue\'s figure), '
              f'ratio {median(seen("exec_ms")) / PEERS["exec_ms"]:.2f}')
    if seen('second_ms'):
        print(f'  into the running program: ours {median(seen("second_ms")):.0f} ms, '
              f'Evince\'s next window {PEERS["second_ms"]} ms (the issue\'s figure), '
              f'ratio {median(seen("second_ms")) / PEERS["second_ms"]:.2f}')
    for key, values in pss.items():
        if values:
            print(f'  PSS {key:10} {median(values):7.1f} MB   last run by process: {parts.get(key)}')
    for key, values in result.get('main', {}).items():
        if values:
            print(f'  main process {key:17} PSS {median([v[0] for v in values]):6.1f} MB '
                  f'(range {min(v[0] for v in values):.1f}-{max(v[0] for v in values):.1f}), '
                  f'USS {median([v[1] for v in values]):6.1f} MB '
                  f'(range {min(v[1] for v in values):.1f}-{max(v[1] for v in values):.1f}), '
                  f'tree USS {median(result["tree_uss"][key]):6.1f} MB')
    if evince.get('evince_pdf'):
        print('  Evince in the same runs (PSS of its process tree):')
        for key, values in evince.items():
            print(f'    {key:26} {median(values):7.1f} MB   range {min(values):.1f}-{max(values):.1f}')
        pairs = [('PDF open from exec', 'pdf', 'evince_pdf'),
                 ('after the turns', 'pdf_after_turns', 'evince_after_turns'),
                 ('after the turns, quiet', 'pdf_after_turns_quiet', 'evince_after_turns_quiet')]
        for label, ours, theirs in pairs:
            if pss.get(ours) and evince.get(theirs):
                ratios = [a / b for a, b in zip(pss[ours], evince[theirs])]
                print(f'    {label:26} ours {median(pss[ours]):6.1f} MB, Evince {median(evince[theirs]):6.1f} MB, '
                      f'ratio {statistics.median(ratios):.2f} (median of the runs\' ratios)')
    if pss.get('pdf_after_library') and pss.get('pdf_after_turns'):
        growth = [b - a for a, b in zip(pss['pdf_after_library'], pss['pdf_after_turns'])]
        quiet = [b - a for a, b in zip(pss['pdf_after_library'], pss['pdf_after_turns_quiet'])]
        print(f'  growth over the turns (PSS, the same program): {median(growth):+.1f} MB, '
              f'{median(quiet):+.1f} MB once quiet')
    if any(pss.values()):
        print(f'  peers (the issue\'s figures): Evince {PEERS["pss_pdf_mb"][0]}-{PEERS["pss_pdf_mb"][1]} MB '
              f'with the PDF, Foliate {PEERS["pss_epub_mb"]} MB with the EPUB')


def floor_memory(env, args, work):
    """The engine's own floor: one window, one web view, one line of text,
    its process tree's PSS and USS 10 s after exec (MB)."""
    p = Program(os.path.join(work, 'floor'), {**env, 'XDG_CONFIG_HOME': os.path.join(work, 'floor-config')},
                [], args.cores)
    try:
        at_exec_plus(p, EXEC_READING_S)
        _, parts = pss_mb(p.pid())
        got = {'floor_pss': parts['careful'][0], 'floor_uss': parts['careful'][1],
               'floor_dirty': parts['careful'][2], 'floor_load': parts['load']}
        if args.late:
            at_exec_plus(p, args.late)
            _, parts = pss_mb(p.pid())
            got['floor_dirty_late'] = parts['careful'][2]
        return got
    finally:
        p.stop()


def floor_turns(env, display, args, work):
    """The engine's floor of a page turn: the pictures of the PDF's pages
    in one web view (bench/webkit_floor_probe.c given them), each turn timed as
    ours and Evince's are, from the first page."""
    keys = {**env, 'DISPLAY': display.name}
    p = Program(os.path.join(work, 'floor'), {**env, 'XDG_CONFIG_HOME': os.path.join(work, 'floor-config')},
                args.floor_pages, args.cores)
    try:
        p.wait(lambda: visible_window(p.pid(), keys), "the turn floor's window")
        time.sleep(args.settle / 2)
        got = {}
        turn_figures(got, '', turn_pages(display, args, 'Right'))
        return {k: v for k, v in got.items() if v is not None}
    finally:
        p.stop()


def floor_pages(pdf, work, count):
    """The first `count` pages of `pdf` as PNG files, each as tall as the
    turn floor's view (pdftoppm, which draws them as Evince does)."""
    out = os.path.join(work, 'floor-pages')
    os.makedirs(out)
    subprocess.run(['pdftoppm', '-f', '1', '-l', str(count), '-scale-to-y', str(FLOOR_PAGE_HEIGHT),
                    '-scale-to-x', '-1', '-png', pdf, os.path.join(out, 'page')], check=True)
    return sorted(os.path.join(out, name) for name in os.listdir(out))


def percentile90(values):
    return statistics.quantiles(values, n=10)[-1] if len(values) >= 2 else values[0]


def report_turns(results, roots):
    """Each side's turns, key to the last change: the medians of the runs'
    medians and 90th percentiles, and ours over Evince's; forward, and
    back with --back."""
    rows = {root: results[root]['rows'] for root in roots}
    theirs = results.get('evince', {}).get('turns', {})
    for prefix, heading in (('', 'page turns'), ('back_', 'page turns back')):
        if not any(r.get(prefix + 'turn_ms') is not None for v in rows.values() for r in v):
            continue
        print(f'\n{heading}, key to the last change of the screen (medians of the runs):')
        peer = (theirs.get(prefix + 'turn_ms'), theirs.get(prefix + 'turn_p90_ms'))
        if peer[0]:
            print(f'  Evince  median {median(peer[0]):6.1f} ms, p90 {median(peer[1]):6.1f} ms')
        floor = results.get('floor', {}).get('turns', {}) if not prefix else {}
        if floor.get('turn_ms'):
            print(f'  engine floor (one web view, the pages as pictures)  median {median(floor["turn_ms"]):6.1f} ms, '
                  f'p90 {median(floor["turn_p90_ms"]):6.1f} ms')
        for root in roots:
            mine = [r[prefix + 'turn_ms'] for r in rows[root] if r.get(prefix + 'turn_ms') is not None]
            p90 = [r[prefix + 'turn_p90_ms'] for r in rows[root] if r.get(prefix + 'turn_p90_ms') is not None]
            if not mine:
                continue
            line = f'  ours{" [" + root + "]" if len(roots) > 1 else ""}  median {median(mine):6.1f} ms, p90 {median(p90):6.1f} ms'
            if peer[0]:
                ratios = [a / b for a, b in zip(mine, peer[0]) if b]
                ratios90 = [a / b for a, b in zip(p90, peer[1]) if b]
                line += (f'; ours / Evince {statistics.median(ratios):.2f}, '
                         f'p90 {statistics.median(ratios90):.2f} (medians of the runs\' ratios)')
            if floor.get('turn_ms'):
                ratios = [a / b for a, b in zip(mine, floor['turn_ms']) if b]
                line += f'; ours / the floor {statistics.median(ratios):.2f}'
            print(line)


def report_floor(results, roots, args_late=0.0):
    """Ours 10 s after exec beside the engine's floor in the same runs, and
    what ours adds to the floor."""
    floor = results['floor']['pss']
    loads = floor['floor_load']
    print(f'\nengine floor 10 s after exec (bench/memory_breakdown.py\'s tree figures): '
          f'PSS {median(floor["floor_pss"]):.1f} MB, USS {median(floor["floor_uss"]):.1f} MB, '
          f'dirty {median(floor["floor_dirty"]):.1f} MB (load {min(loads):.1f}-{max(loads):.1f})')
    # PSS and USS move with the other programs of the same engine on the
    # machine (bench/memory_breakdown.py), the private dirty pages do not:
    # each run's ratio is taken within the run.
    for root in roots:
        careful = results[root].get('careful', {}).get('pdf') or []
        pss = [v[0] for v in careful]
        uss = [v[1] for v in careful]
        dirty = [v[2] for v in careful]
        if not pss:
            continue
        label = f' [{root}]' if len(roots) > 1 else ''
        pr = [a / b for a, b in zip(pss, floor['floor_pss'])]
        ur = [a / b for a, b in zip(uss, floor['floor_uss'])]
        dr = [a / b for a, b in zip(dirty, floor['floor_dirty'])]
        loads = results[root].get('load', {}).get('pdf') or [0.0]
        print(f'  ours{label} with the PDF: PSS {median(pss):.1f} MB ({statistics.median(pr):.2f}x the floor), '
              f'USS {median(uss):.1f} MB ({statistics.median(ur):.2f}x), '
              f'dirty {median(dirty):.1f} MB ({statistics.median(dr):.2f}x) '
              f'(load {min(loads):.1f}-{max(loads):.1f}); per run USS ' +
              ', '.join(f'{r:.2f}x' for r in ur))
        late = [v[2] for v in results[root].get('careful', {}).get('pdf_late') or []]
        if late and floor.get('floor_dirty_late'):
            lr = [a / b for a, b in zip(late, floor['floor_dirty_late'])]
            print(f'  ours{label} {args_late:.0f} s after exec: dirty {median(late):.1f} MB '
                  f'({statistics.median(lr):.2f}x the floor\'s {median(floor["floor_dirty_late"]):.1f} MB '
                  f'then)')
        # PSS moves with what else runs between the two readings; the
        # private dirty pages are what the turns themselves kept.
        after = results[root].get('careful', {}).get('pdf_after_turns') or []
        growth = [b[0] - a for a, b in zip(pss, after)]
        dirty_growth = [b[2] - a for a, b in zip(dirty, after)]
        if growth:
            print(f'  ours{label} growth over the turns from then: {median(growth):+.1f} MB PSS, '
                  f'{median(dirty_growth):+.1f} MB dirty')
    ev = results.get('evince', {}).get('pss', {})
    if ev.get('evince_pdf_careful_pss'):
        print(f'  Evince with the PDF: PSS {median(ev["evince_pdf_careful_pss"]):.1f} MB, '
              f'USS {median(ev["evince_pdf_careful_uss"]):.1f} MB')
    if ev.get('evince_pdf_careful_pss') and ev.get('evince_after_turns_careful_pss'):
        growth = [b - a for a, b in zip(ev['evince_pdf_careful_pss'], ev['evince_after_turns_careful_pss'])]
        print(f'  Evince growth over the turns: {median(growth):+.1f} MB PSS')


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--build', default=os.path.join(ROOT, 'build'))
    parser.add_argument('--runs', type=int, default=5)
    parser.add_argument('--settle', type=float, default=4.0,
                        help='seconds to wait before reading memory')
    parser.add_argument('--turns', type=int, default=60,
                        help='pages turned before the last memory reading')
    parser.add_argument('--keep', action='store_true', help='keep the work folder')
    parser.add_argument('--root', action='append', default=[],
                        help='an installed tree to run instead of installing BUILD; '
                             'several are run in turns')
    parser.add_argument('--pdf', default='',
                        help='a PDF to open (and turn) instead of the 300-page one made here')
    parser.add_argument('--library', type=int, default=0,
                        help='books of the library besides the three (rows only, no files)')
    parser.add_argument('--exec-only', action='store_true',
                        help='only the exec to text, without memory or the second PDF')
    parser.add_argument('--open-only', action='store_true',
                        help='the exec to text and the second PDF, without memory')
    parser.add_argument('--evince', action='store_true',
                        help='also time Evince on the same PDFs, in turns with ours')
    parser.add_argument('--cores', default='0-4',
                        help='the cores both sides run on (taskset -c), empty for any')
    parser.add_argument('--gpu', action='store_true',
                        help="leave the engine's own rasteriser (an emulated GPU without one)")
    parser.add_argument('--timeline', action='store_true',
                        help="print the first run's whole log with each line's time from exec")
    parser.add_argument('--late', type=float, default=0.0,
                        help='with --turns-only, also read the memory this many seconds after exec')
    parser.add_argument('--quiet', type=float, default=12.0,
                        help='seconds more before the second memory reading after the turns')
    parser.add_argument('--no-evince', action='store_true',
                        help="leave out Evince's memory on the same PDF (measured with ours otherwise)")
    parser.add_argument('--breakdown', action='store_true',
                        help="print what each process's memory is made of at each reading")
    parser.add_argument('--turns-only', action='store_true',
                        help='the exec to text, the memory 10 s after it, the turns from the '
                             'first page (each timed to its last change) and the memory after them')
    parser.add_argument('--back', action='store_true',
                        help='after the turns forward, turn as many pages back (ours with Left, '
                             'Evince with p), timed the same way')
    parser.add_argument('--floor', action='store_true',
                        help="also the engine's own floor (bench/webkit_floor_probe.c): its "
                             "memory 10 s after exec, in turns with ours; and its floor of a page "
                             "turn (the same probe given the PDF's pages as pictures)")
    args = parser.parse_args()
    global BREAKDOWN
    BREAKDOWN = args.breakdown
    for tool in ('Xvfb', 'dbus-daemon', 'xdotool', 'groff', 'ps2pdf', 'pdfinfo', 'pdftoppm', 'pandoc', 'convert'):
        if not shutil.which(tool):
            raise SystemExit(f'{tool} is missing')

    work = tempfile.mkdtemp(prefix='bq-pdf-bench-')
    args.work = work
    args.probe = os.path.join(work, 'turn_probe')
    subprocess.run(['cc', '-O2', '-o', args.probe, os.path.join(ROOT, 'bench/page_turn_probe.c'),
                    '-lX11', '-lXtst', '-lXext'], check=True)
    display = None
    try:
        roots = installed_roots(args.build, args.root, work)
        bq_invoke = os.path.join(args.build, 'tools/bq-invoke')
        books = os.path.join(work, 'in')
        os.makedirs(books)
        pdf = os.path.join(books, 'long.pdf')
        other = os.path.join(books, 'other.pdf')
        epub = os.path.join(books, 'large.epub')
        if args.pdf:
            shutil.copyfile(args.pdf, pdf)
        else:
            make_pdf(pdf, 'Long Printed Harbour', 300, 11)
        make_pdf(other, 'Other Printed Harbour', 300, 12)
        make_large_epub(books)
        pages = re.search(r'^Pages:\s+(\d+)', subprocess.run(['pdfinfo', pdf], capture_output=True,
                                                           text=True).stdout, re.M)
        print(f'PDF {os.path.getsize(pdf)} bytes, {pages.group(1) if pages else "?"} pages; '
              f'EPUB {os.path.getsize(epub)} bytes', flush=True)

        home = os.path.join(work, 'home')
        data = os.path.join(home, APP_ID)
        subprocess.run([bq_invoke, '--data-dir', data, '--cache-dir', os.path.join(work, 'cache'),
                        '--wait', 'import_and_process_books',
                        '{"filePaths":["%s","%s","%s"]}' % (pdf, other, epub)],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        with sqlite3.connect(os.path.join(data, 'data.db')) as db:
            count = db.execute('SELECT COUNT(*) FROM books').fetchone()[0]
        if count != 3:
            raise SystemExit(f'{count} books imported, not 3')
        if args.library:
            add_library_rows(os.path.join(data, 'data.db'), args.library)

        display = Display()
        env = {**os.environ, 'DISPLAY': display.name, 'XDG_DATA_HOME': home,
               'XDG_CONFIG_HOME': os.path.join(home, 'config'),
               'XDG_CACHE_HOME': os.path.join(work, 'cache'),
               'WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS': '1', 'LIBGL_ALWAYS_SOFTWARE': '1',
               'BRINDLEQUAY_LOG': 'debug'}
        # Like the other web view benchmarks: without a GPU, rasterised on
        # the CPU rather than on an emulated GPU, whose buffers would be
        # counted as the program's memory.
        if not args.gpu:
            env['WEBKIT_SKIA_ENABLE_CPU_RENDERING'] = '1'
        print('rasterising on ' + ('the engine\'s choice' if args.gpu else 'the CPU (--gpu for the engine\'s choice)'))
        env.pop('WAYLAND_DISPLAY', None)
        env.pop('DBUS_SESSION_BUS_ADDRESS', None)

        results = {root: ({'rows': [], 'pss': {'none': [], 'pdf': [], 'pdf_after_library': [],
                                               'pdf_after_turns': [], 'pdf_after_turns_quiet': [],
                                               'pdf_late': [],
                                               'epub': []}, 'parts': {}})
                   for root in roots}
        # Evince's times with --evince; its memory whenever ours is measured.
        evince_mem = not (args.exec_only or args.open_only or args.no_evince)
        sides = (list(roots) + (['evince'] if args.evince or evince_mem else []) +
                 (['floor'] if args.floor else []))
        if args.floor:
            results['floor'] = {'pss': {}}
            subprocess.run(['cc', '-O2', '-o', os.path.join(work, 'floor'),
                            os.path.join(ROOT, 'bench/webkit_floor_probe.c'),
                            *subprocess.run(['pkg-config', '--cflags', '--libs', 'webkit2gtk-4.1', 'gtk+-3.0'],
                                            capture_output=True, text=True, check=True).stdout.split()],
                           check=True)
            args.floor_pages = floor_pages(pdf, work, args.turns + 1)
        if 'evince' in sides:
            if not shutil.which('evince'):
                raise SystemExit('evince is missing (--no-evince leaves its memory out)')
            results['evince'] = {'rows': [], 'pss': {}}
        for run in range(1, args.runs + 1):
            # In turns, the order swapped each run.
            for root in (sides if run % 2 else list(reversed(sides))):
                if root == 'evince':
                    if args.evince:
                        row = measure_evince(env, display, args, pdf, other, work)
                        results['evince']['rows'].append(row)
                        print(f'run {run} [evince]: ' + ', '.join(
                            f'{k} {v:.0f}' if v is not None else f'{k} -' for k, v in row.items()),
                              flush=True)
                    if evince_mem:
                        got = evince_memory(env, display, args, pdf, work)
                        for key, value in got.items():
                            kind = 'turns' if key.endswith('_ms') else 'pss'
                            results['evince'].setdefault(kind, {}).setdefault(key, []).append(value)
                        print(f'run {run} [evince]: ' +
                              ', '.join(f'{k} {v:.1f}' for k, v in got.items()), flush=True)
                    continue
                if root == 'floor':
                    got = floor_memory(env, args, work)
                    for key, value in got.items():
                        results['floor']['pss'].setdefault(key, []).append(value)
                    turned = floor_turns(env, display, args, work)
                    for key, value in turned.items():
                        results['floor'].setdefault('turns', {}).setdefault(key, []).append(value)
                    got.update(turned)
                    print(f'run {run} [floor]: ' + ', '.join(f'{k} {v:.1f}' for k, v in got.items()),
                          flush=True)
                    continue
                result = results[root]
                program = os.path.join(root, 'usr/bin/brindlequay')
                root_env = {**env, 'PATH': os.path.join(root, 'usr/bin') + ':' + os.environ['PATH']}
                row = measure(program, root_env, display, args, pdf, other, epub,
                              result['pss'], result['parts'])
                if not (args.exec_only or args.open_only):
                    for key in result['pss']:
                        got = result['parts'].get(key, {})
                        if 'main_pss_uss' in got:
                            result.setdefault('main', {}).setdefault(key, []).append(
                                got['main_pss_uss'])
                            result.setdefault('tree_uss', {}).setdefault(key, []).append(
                                got['uss_total'][0])
                            result.setdefault('careful', {}).setdefault(key, []).append(
                                got['careful'])
                            result.setdefault('load', {}).setdefault(key, []).append(got['load'])
                result['rows'].append(row)
                label = f' [{root}]' if len(roots) > 1 else ''
                print(f'run {run}{label}: ' + ', '.join(
                    f'{k} {v:.0f}' if v is not None else f'{k} -' for k, v in row.items()) +
                      (' | PSS MB: ' + ', '.join(f'{k} {v[-1]:.0f}'
                                                 for k, v in result['pss'].items() if v)
                       if not (args.exec_only or args.open_only) else ''), flush=True)

        for root in roots:
            report(results[root], root if len(roots) > 1 else None,
                   results.get('evince', {}).get('pss', {}))
        if args.evince:
            report_peer(results, roots)
        report_turns(results, roots)
        if args.floor:
            report_floor(results, roots, args.late)
    finally:
        close_work(display, work, args.keep)


if __name__ == '__main__':
    sys.exit(main())
