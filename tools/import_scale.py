#!/usr/bin/env python3
"""Imports generated books through the real command path and reports how fast.

    tools/import_scale.py [--books N] [--bq-invoke PATH] [--work-dir DIR] [--ingest-only]

Writes N EPUBs (default 5,000) of about 200 KB each (a chapter of generated
prose and an incompressible picture), sets up a fresh data directory with
bq-invoke, and imports all of them with one `import_and_process_books` call,
waiting (`--wait`) until the import queue and the index worker are idle. The
timings come from the `book_import_queue_changed` events bq-invoke prints as
they arrive: ingest ends when every book has been reported completed (or its
job failed), indexing when every completed book has been reported indexed.

Prints ingest books/s, indexed books/s, the number and bytes of the queue
events (in total and per 1,000 books) and the peak memory of bq-invoke. The
index worker paces itself (three times each job's time, at least 250 ms), so
indexed books/s stays at a few a second by design; --ingest-only stops
bq-invoke (SIGTERM, which ends its work at the next safe point) once every
book is ingested, for the ingest figures without waiting for the index.
Without --work-dir the books and the data directory go to a temporary folder
that is removed.
"""

import argparse
import json
import os
import random
import resource
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

QUEUE_EVENT = b'{"event":"book_import_queue_changed"'

CONTAINER = (
    '<?xml version="1.0"?><container version="1.0" '
    'xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles>'
    '<rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/>'
    '</rootfiles></container>'
)


def package(n):
    return (
        '<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0" '
        'unique-identifier="id"><metadata xmlns:dc="http://purl.org/dc/elements/1.1/">'
        f'<dc:identifier id="id">scale-{n}</dc:identifier><dc:title>Scale Book {n}</dc:title>'
        f'<dc:creator>Author {n % 97}</dc:creator><dc:language>en</dc:language></metadata>'
        '<manifest><item id="c" href="c.xhtml" media-type="application/xhtml+xml"/>'
        '<item id="p" href="p.bin" media-type="application/octet-stream"/></manifest>'
        '<spine><itemref idref="c"/></spine></package>'
    )


def write_books(folder, count, rng):
    words = [''.join(rng.choice('etaoinshrdlucmfwypvbgk') for _ in range(rng.randint(2, 9)))
             for _ in range(4000)]
    paths = []
    for n in range(count):
        paragraphs = []
        size = 0
        while size < 60 * 1024:
            sentence = ' '.join(rng.choice(words) for _ in range(rng.randint(40, 90)))
            paragraphs.append(f'<p>{sentence}.</p>')
            size += len(sentence) + 8
        chapter = ('<?xml version="1.0" encoding="utf-8"?><html xmlns="http://www.w3.org/1999/xhtml">'
                   f'<head><title>Chapter</title></head><body><h1>Book {n}</h1>'
                   + ''.join(paragraphs) + '</body></html>')
        path = os.path.join(folder, f'scale-{n:05}.epub')
        with zipfile.ZipFile(path, 'w') as z:
            z.writestr(zipfile.ZipInfo('mimetype'), 'application/epub+zip', zipfile.ZIP_STORED)
            z.writestr('META-INF/container.xml', CONTAINER, zipfile.ZIP_DEFLATED)
            z.writestr('OEBPS/content.opf', package(n), zipfile.ZIP_DEFLATED)
            z.writestr('OEBPS/c.xhtml', chapter, zipfile.ZIP_DEFLATED)
            z.writestr('OEBPS/p.bin', rng.randbytes(180 * 1024), zipfile.ZIP_STORED)
        paths.append(path)
    return paths


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--books', type=int, default=5000)
    parser.add_argument('--bq-invoke', default=os.path.join(here, '..', 'build', 'tools', 'bq-invoke'))
    parser.add_argument('--work-dir')
    parser.add_argument('--ingest-only', action='store_true')
    args = parser.parse_args()

    work = args.work_dir or tempfile.mkdtemp(prefix='bq-import-scale-')
    books_dir = os.path.join(work, 'books')
    data_dir = os.path.join(work, 'data')
    try:
        os.makedirs(books_dir, exist_ok=True)
        shutil.rmtree(data_dir, ignore_errors=True)
        started = time.monotonic()
        paths = write_books(books_dir, args.books, random.Random(7))
        total_mb = sum(os.path.getsize(p) for p in paths) / 1e6
        print(f'books={len(paths)} size={total_mb:.0f} MB ({total_mb * 1000 / len(paths):.0f} KB each), '
              f'written in {time.monotonic() - started:.1f} s', flush=True)
        setup = subprocess.run([args.bq_invoke, '--data-dir', data_dir], capture_output=True)
        if setup.returncode != 0:
            sys.exit(f'bq-invoke set-up failed: {setup.stderr.decode(errors="replace")}')

        # The call goes in a batch file: thousands of paths are longer than
        # one command-line argument may be.
        batch = os.path.join(work, 'import.batch')
        with open(batch, 'w') as out:
            out.write('import_and_process_books ' + json.dumps({'filePaths': paths}) + '\n')
        start = time.monotonic()
        proc = subprocess.Popen(
            [args.bq_invoke, '--data-dir', data_dir, '--wait', '--batch', batch],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        completed, indexed, failed = set(), set(), set()
        events = event_bytes = 0
        ingest_events = ingest_bytes = 0
        ingest_s = index_s = None
        for line in proc.stdout:
            if not line.startswith(QUEUE_EVENT):
                continue
            events += 1
            event_bytes += len(line)
            payload = json.loads(line)['payload']
            completed.update(payload['completed_book_uuids'])
            indexed.update(payload['indexed_book_uuids'])
            failed.update(j['book_uuid'] for j in payload['active_jobs']
                          if j['kind'] == 'book_ingest' and j['raw_status'] == 'failed')
            now = time.monotonic() - start
            if ingest_s is None and len(completed | failed) >= len(paths):
                ingest_s, ingest_events, ingest_bytes = now, events, event_bytes
                if args.ingest_only:
                    proc.terminate()
            if ingest_s is not None and index_s is None and completed and indexed >= completed:
                index_s = now
        status = proc.wait()
        peak_mb = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024
        if status != 0 and not (args.ingest_only and ingest_s is not None):
            print(f'bq-invoke exited with status {status}')

        per_k = 1000 / len(paths)
        print(f'ingest: {len(completed)} completed, {len(failed)} failed'
              + (f' in {ingest_s:.2f} s = {len(paths) / ingest_s:.0f} books/s' if ingest_s else ' (unfinished)'))
        print(f'indexed: {len(indexed)}'
              + (f' in {index_s:.1f} s = {len(indexed) / index_s:.1f} books/s' if index_s else ' (unfinished)'))
        print(f'queue events: {events} events, {event_bytes / 1e6:.2f} MB '
              f'({event_bytes * per_k / 1e6:.2f} MB per 1,000 books); during ingest {ingest_events} events, '
              f'{ingest_bytes / 1e6:.2f} MB ({ingest_bytes * per_k / 1e6:.2f} MB per 1,000 books)')
        print(f'peak memory of bq-invoke: {peak_mb:.0f} MB')
    finally:
        if not args.work_dir:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    main()
