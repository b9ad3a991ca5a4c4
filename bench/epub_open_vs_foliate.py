#!/usr/bin/env python3
"""An EPUB opened from exec, ours against Foliate, timed from the screen.

    bench/epub_open_vs_foliate.py [--build BUILD_DIR] [--root DIR]... [--runs N]
                                  [--cores LIST] [--emphasis] [--keep]

Makes the benchmarks' 5 MB EPUB (bench/make_large_epub.py, pandoc: it opens
at its title page) and, with --emphasis, a second book whose every
paragraph carries emphasis marks (pandoc with a style sheet that sets
text-emphasis, Latin and Japanese text: it opens at its title page, whose
title and author have the marks too), and its twin without the marks
(`unmarked`: the same text and style sheet less text-emphasis), for what the
marks cost. Ours reads them from a library they were imported into
(bq-invoke), each run starting at the book's beginning again; Foliate (the
Debian package, run as a black box) from a fresh home each run. Each side
runs as `PROGRAM BOOK.epub` under one Xvfb on a session bus of its own,
pinned to the same cores, in turns (the order swapped each run), and is
timed by grabbing the screen (bench/screen_probe.py):

  first  exec until the page's text is on the screen (new text pixels in the
         page area of both windows, which neither's toolbar reaches);
  stays  exec until the picture that stays: the last change of the whole
         screen before it held still for two seconds.

Prints each run, the medians in ms and the median of the runs' ratios
(ours / Foliate's, each run's pair). Run by hand; not part of ctest.

With --turns N, each side then reads on: SETTLE seconds after the picture
stays, the USS and PSS of its web process and of its whole process tree are
read (/proc/P/smaps_rollup), N pages are turned with real keys (Right, each
once the screen has held still after the one before, bench/page_turn_probe.c)
and the same is read SETTLE seconds after the last turn and --quiet seconds
after that, when the engine has had its periodic memory check. Prints, per
side, the medians of the readings and of the web process's growth (MB).
--book PATH reads that EPUB (a real book: Moby-Dick, say) instead of the
generated ones.
"""

import argparse
import os
import re
import shutil
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, 'bench'))
from make_large_epub import make_large_epub  # noqa: E402
from pdf_open_bench import (APP_ID, TURN_QUIET_MS, Display, Program, close_work, installed_roots,  # noqa: E402
                            now_ms, pss_mb, reset_places, settled_count)
from memory_breakdown import breakdown, tree  # noqa: E402
from screen_probe import ScreenProbe  # noqa: E402

# The page area of both windows (ours 900x680, Foliate's 970x695, at the
# top left of the bare display) below Foliate's header bar and above its
# footer, and how many new text pixels in it count as the page shown: the
# title page's two lines give over a thousand.
PAGE = (40, 60, 820, 560)
PAGE_TEXT = 400
SCREEN = (0, 0, 1280, 800)

EMPHASIS_CSS = """h1, .author, p { text-emphasis: filled sesame; line-height: 2.2; }
p:nth-child(3n) { text-emphasis: open circle; }
p:nth-child(3n+1) { -epub-text-emphasis: filled dot; }
"""


def make_emphasis_epub(folder, marks=True):
    """A pandoc book of 12 chapters whose paragraphs carry emphasis marks
    (with `marks`), else the same book without them."""
    name = 'emphasis' if marks else 'unmarked'
    latin = 'Harbour lights over the quay, ropes coiled on the pier as the tide came in at dusk.'
    japanese = '港の灯りが静かに揺れる。波止場に夜明けが来る。船は朝の港を出ていく。'
    with open(os.path.join(folder, f'{name}.md'), 'w') as out:
        out.write('---\ntitle: Marked Harbour\nauthor: Quay Writer\nlang: en\n---\n\n')
        for chapter in range(1, 13):
            out.write(f'# Chapter {chapter}\n\n')
            for i in range(30):
                out.write((latin if i % 2 else japanese) * 3 + '\n\n')
    with open(os.path.join(folder, f'{name}.css'), 'w') as out:
        out.write(EMPHASIS_CSS if marks else re.sub(r'-?(epub-)?text-emphasis:[^;]*;', '', EMPHASIS_CSS))
    subprocess.run(['pandoc', f'{name}.md', '--css', f'{name}.css', '-o', f'{name}.epub'],
                   cwd=folder, check=True)
    return os.path.join(folder, f'{name}.epub')


def save_grab(probe, path):
    """What the probe's region shows now, as a PPM picture at `path`."""
    x, y, w, h = probe.region
    data = probe.grab()
    rgb = bytearray(w * h * 3)
    rgb[0::3], rgb[1::3], rgb[2::3] = data[2::4], data[1::4], data[0::4]
    with open(path, 'wb') as out:
        out.write(b'P6 %d %d 255\n' % (w, h) + bytes(rgb))


def memory(pid):
    """(web process USS, web process PSS, tree USS, tree PSS) in MB; the web
    process is the tree's largest (the one that shows the book)."""
    total, parts = pss_mb(pid)
    web = 'WebKitWebProces'
    return (parts.get('uss ' + web, [0.0])[0], parts.get(web, [0.0])[0], parts['uss_total'][0], total)


def read_on(p, display, args, name):
    """The memory readings around args.turns page turns (see --turns); with
    --breakdown DIR, each reading's breakdown by mapping as DIR/NAME-WHEN.txt."""
    def read(when):
        if args.breakdown:
            with open(os.path.join(args.breakdown, f'{name}-{when}.txt'), 'w') as out:
                breakdown(p.pid(), top=20, out=out)
        return memory(p.pid())

    time.sleep(args.settle)
    readings = {'open': read('open')}
    keys = {**os.environ, 'DISPLAY': display.name}
    subprocess.run(['xdotool', 'mousemove', '450', '350'], env=keys, check=True)
    x, y, w, h = SCREEN
    out = subprocess.run([args.probe, '--last', str(TURN_QUIET_MS), '--windows', str(x), str(y), str(w), str(h),
                          str(args.turns), 'Right', str(TURN_QUIET_MS)],
                         env=keys, capture_output=True, text=True, timeout=900)
    times = [float(line.split()[2]) for line in out.stdout.splitlines() if line.startswith('turn ')]
    if out.returncode != 0 or len(times) < args.turns:
        print(f'note: {len(times)} of {args.turns} turns seen: {out.stderr.strip()}', flush=True)
    if times:
        print(f'{name}: turns, key to the last change, median {statistics.median(times):.1f} ms, '
              f'90th percentile {statistics.quantiles(times, n=10)[-1] if len(times) > 1 else times[0]:.1f} ms',
              flush=True)
    if p.program != 'foliate':
        settled_count(p, 'reader:turned', quiet=1.0)
    time.sleep(args.settle)
    readings['turned'] = read('turned')
    time.sleep(args.quiet)
    readings['quiet'] = read('quiet')
    return readings


def timed(probe, start, shots=None, reading=None, name=''):
    """Starts a side (start() returns its Program) and times it from the
    screen: (ms to the page's text, ms to the picture that stays). With
    `shots` (a path without extension), keeps what the page area showed
    just after the text was seen and once the screen held still. With
    `reading` (given the Program), reads on before the side is stopped and
    adds what it returns."""
    before = probe.text_flags(probe.grab())
    begin = now_ms()
    p = start()
    read = None
    try:
        shown = probe.wait_for_text(PAGE_TEXT, before=before, timeout=60, alive=lambda: p.proc.poll() is None)
        if shown and shots:
            save_grab(probe, shots + '-first.ppm')
        stays = probe.wait_for_still(SCREEN, quiet=2.0, timeout=30) if shown else None
        if stays and shots:
            save_grab(probe, shots + '-stays.ppm')
        if shown and reading:
            read = reading(p, name)
    finally:
        p.stop()
    # Its windows and web processes leave the screen before the next run.
    time.sleep(1.0)
    if shown is None:
        raise SystemExit(f'{p.program}: no page text on the screen (at most {probe.most} pixels)')
    return shown - begin, (stays - begin) if stays else None, read


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--build', default=os.path.join(ROOT, 'build'))
    parser.add_argument('--root', action='append', default=[],
                        help='an installed tree to run instead of installing BUILD; several run in turns')
    parser.add_argument('--runs', type=int, default=5)
    parser.add_argument('--cores', default='0-4', help='the cores both sides run on (taskset -c)')
    parser.add_argument('--emphasis', action='store_true', help='also the book with emphasis marks')
    parser.add_argument('--keep', action='store_true', help='keep the work folder')
    parser.add_argument('--shots', help="a folder for each run's page area as first seen and as it stays")
    parser.add_argument('--book', help='a book to read instead of the generated ones')
    parser.add_argument('--no-foliate', action='store_true', help='only the installed trees')
    parser.add_argument('--turns', type=int, default=0, help='pages to turn after the opening, with memory readings')
    parser.add_argument('--settle', type=float, default=3.0, help='seconds before each memory reading')
    parser.add_argument('--quiet', type=float, default=12.0, help='seconds more before the last reading')
    parser.add_argument('--breakdown', help="a folder for each memory reading's breakdown by mapping")
    args = parser.parse_args()
    for tool in ('Xvfb', 'dbus-daemon', 'pandoc', 'convert', 'foliate', 'taskset'):
        if not shutil.which(tool) and not (tool == 'foliate' and args.no_foliate):
            raise SystemExit(f'{tool} is missing')

    work = tempfile.mkdtemp(prefix='bq-epub-bench-')
    for folder in (args.shots, args.breakdown):
        if folder:
            os.makedirs(folder, exist_ok=True)
    display = None
    try:
        roots = installed_roots(args.build, args.root, work)
        books_dir = os.path.join(work, 'in')
        os.makedirs(books_dir)
        if args.book:
            books = {'book': shutil.copy(args.book, os.path.join(books_dir, os.path.basename(args.book)))}
        else:
            books = {'large': make_large_epub(books_dir)}
        if args.emphasis:
            books['emphasis'] = make_emphasis_epub(books_dir)
            books['unmarked'] = make_emphasis_epub(books_dir, marks=False)
        for name, path in books.items():
            print(f'{name}: {path} {os.path.getsize(path)} bytes', flush=True)

        home = os.path.join(work, 'home')
        data = os.path.join(home, APP_ID)
        subprocess.run([os.path.join(args.build, 'tools/bq-invoke'), '--data-dir', data,
                        '--cache-dir', os.path.join(work, 'cache'), '--wait', 'import_and_process_books',
                        '{"filePaths":[%s]}' % ','.join(f'"{p}"' for p in books.values())],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        with sqlite3.connect(os.path.join(data, 'data.db')) as db:
            count = db.execute('SELECT COUNT(*) FROM books').fetchone()[0]
        if count != len(books):
            raise SystemExit(f'{count} books imported, not {len(books)}')

        display = Display()
        env = {**os.environ, 'DISPLAY': display.name, 'XDG_DATA_HOME': home,
               'XDG_CONFIG_HOME': os.path.join(home, 'config'), 'XDG_CACHE_HOME': os.path.join(work, 'cache'),
               'WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS': '1', 'LIBGL_ALWAYS_SOFTWARE': '1'}
        env.pop('WAYLAND_DISPLAY', None)
        env.pop('DBUS_SESSION_BUS_ADDRESS', None)
        probe = ScreenProbe(display.name, PAGE)
        reading = None
        if args.turns:
            args.probe = os.path.join(work, 'turn_probe')
            subprocess.run(['cc', '-O2', '-o', args.probe, os.path.join(ROOT, 'bench/page_turn_probe.c'),
                            '-lX11', '-lXtst', '-lXext'], check=True)
            reading = lambda p, name: read_on(p, display, args, name)  # noqa: E731
        sides = roots + ([] if args.no_foliate else ['foliate'])

        def start(side, book, run):
            if side == 'foliate':
                fhome = os.path.join(work, f'foliate-{book}-{run}')
                fenv = {**env, 'HOME': fhome, 'XDG_DATA_HOME': os.path.join(fhome, 'share'),
                        'XDG_CONFIG_HOME': os.path.join(fhome, 'config'),
                        'XDG_CACHE_HOME': os.path.join(fhome, 'cache')}
                return Program('foliate', fenv, [books[book]], args.cores)
            reset_places(os.path.join(data, 'data.db'))
            root_env = {**env, 'PATH': os.path.join(side, 'usr/bin') + ':' + os.environ['PATH']}
            return Program(os.path.join(side, 'usr/bin/brindlequay'), root_env, [books[book]], args.cores)

        rows = {(side, book): [] for side in sides for book in books}
        for run in range(1, args.runs + 1):
            for book in books:
                for side in (sides if run % 2 else list(reversed(sides))):
                    label = 'foliate' if side == 'foliate' else (side if len(roots) > 1 else 'ours')
                    shots = os.path.join(args.shots, f'{run}-{book}-{label.replace("/", "_")}') if args.shots else None
                    got = timed(probe, lambda: start(side, book, run), shots, reading,
                                f'{run}-{book}-{label.replace("/", "_")}')
                    rows[(side, book)].append(got)
                    if got[2]:
                        print(f'run {run} {book} {label} memory, MB (web USS, web PSS, tree USS, tree PSS; '
                              f'load {os.getloadavg()[0]:.1f}): ' + '; '.join(
                                  f'{k} ' + ' '.join(f'{v:.1f}' for v in got[2][k]) for k in got[2]), flush=True)
                    print(f'run {run} {book} {label}: first {got[0]:.0f} ms, stays '
                          f'{got[1]:.0f} ms' if got[1] else f'run {run} {book} {label}: first {got[0]:.0f} ms',
                          flush=True)
        probe.close()

        def med(values):
            values = [v for v in values if v is not None]
            return statistics.median(values) if values else float('nan')

        print(f'\nmedians, ms from exec ({args.runs} runs, cores {args.cores}; load now '
              f'{os.getloadavg()[0]:.1f}):')
        for book in books if not args.no_foliate else ():
            theirs = rows[('foliate', book)]
            for side in roots:
                ours = rows[(side, book)]
                label = side if len(roots) > 1 else 'ours'
                for i, key in enumerate(('first', 'stays')):
                    ratio = med([o[i] / t[i] for o, t in zip(ours, theirs) if o[i] and t[i]])
                    print(f'  {book:9} {key:6} {label}: {med(o[i] for o in ours):7.0f}   Foliate: '
                          f'{med(t[i] for t in theirs):7.0f}   ratio {ratio:.2f}')
        if args.turns:
            print(f'\nmemory over {args.turns} turns, medians, MB (web USS / web PSS / tree USS / tree PSS):')
            for book in books:
                for side in sides:
                    label = 'foliate' if side == 'foliate' else (side if len(roots) > 1 else 'ours')
                    read = [r[2] for r in rows[(side, book)] if r[2]]
                    figures = {k: [med(r[k][i] for r in read) for i in range(4)] for k in ('open', 'turned', 'quiet')}
                    growth = [med(r[k][0] - r['open'][0] for r in read) for k in ('turned', 'quiet')]
                    print(f'  {book:9} {label}: ' + '; '.join(
                        f'{k} ' + ' / '.join(f'{v:.1f}' for v in figures[k]) for k in figures) +
                        f'; web USS growth {growth[0]:+.1f} after the turns, {growth[1]:+.1f} quiet')
    finally:
        close_work(display, work, args.keep)


if __name__ == '__main__':
    sys.exit(main())
