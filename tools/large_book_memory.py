#!/usr/bin/env python3
"""Imports one very large MOBI, AZW3 and PDF book each and reports peak memory.

    tools/large_book_memory.py [--size-mb N] [--bq-invoke PATH] [--work-dir DIR]
                               [--formats mobi,azw3,pdf]

Writes, for each format, a well-formed book of about N MB (default 2048):
a few pages of text and one large padding object (a resource record of the
PalmDB; an unused stream object of the PDF, before the cross-reference
table). The padding is a hole in a sparse file, so the books take little
disk. Each book is imported into a fresh data directory with one
`import_and_process_books` call through bq-invoke, waiting (`--wait`) until
the import queue and the index worker are idle, and the peak resident memory
of that bq-invoke process (its maximum RSS, from wait4) is printed with the
final state of the import job and the index job. Exits non-zero when an
import did not end with its book indexed.

The work directory (a temporary folder by default, removed at the end)
needs room for the copy of each book that the import stores.
"""

import argparse
import json
import os
import shutil
import sqlite3
import struct
import subprocess
import sys
import tempfile
import time

TEXT = ('<html><head><guide></guide></head><body>'
        + ''.join(f'<p>Page {n} of a very large book, with words to index.</p><mbp:pagebreak/>'
                  for n in range(40))
        + '</body></html>').encode()


def exth(records):
    body = b''.join(struct.pack('>II', kind, 8 + len(data)) + data for kind, data in records)
    block = b'EXTH' + struct.pack('>II', 12 + len(body), len(records)) + body
    return block + b'\0' * (-len(block) % 4)


def mobi_record0(text_length, text_records, version, title):
    header_length = 264
    mobi = bytearray(header_length)
    mobi[0:4] = b'MOBI'
    struct.pack_into('>I', mobi, 4, header_length)
    struct.pack_into('>I', mobi, 8, 2)           # book
    struct.pack_into('>I', mobi, 12, 65001)      # UTF-8
    struct.pack_into('>I', mobi, 20, version)
    struct.pack_into('>I', mobi, 92, 1 + text_records)  # first resource record
    struct.pack_into('>I', mobi, 112, 0x40)      # EXTH present
    for offset in (176, 228, 232, 236, 244):     # FDST, NCX, FRAG, SKEL, guide: none
        struct.pack_into('>I', mobi, offset, 0xFFFFFFFF)
    block = exth([(503, title.encode()), (100, b'Large Author')])
    name = title.encode()
    struct.pack_into('>II', mobi, 68, 16 + header_length + len(block), len(name))
    palmdoc = struct.pack('>HHIHHHH', 1, 0, text_length, text_records, 4096, 0, 0)
    return palmdoc + bytes(mobi) + block + name + b'\0\0'


def write_mobi(path, size, version):
    chunks = [TEXT[i:i + 4096] for i in range(0, len(TEXT), 4096)]
    records = [mobi_record0(len(TEXT), len(chunks), version, f'Large {path.rsplit(".", 1)[1]}')]
    records += chunks
    table_end = 78 + 8 * (len(records) + 1) + 2
    offsets, at = [], table_end
    for record in records:
        offsets.append(at)
        at += len(record)
    offsets.append(at)  # the padding record runs to the end of the file
    header = bytearray(78)
    header[0:10] = b'Large_book'
    header[60:68] = b'BOOKMOBI'
    struct.pack_into('>H', header, 76, len(offsets))
    with open(path, 'wb') as out:
        out.write(header)
        for i, offset in enumerate(offsets):
            out.write(struct.pack('>II', offset, 2 * i))
        out.write(b'\0\0')
        for record in records:
            out.write(record)
        out.truncate(max(size, at + 1))


def write_pdf(path, size):
    content = b'BT /F1 18 Tf 20 100 Td (A very large book, with words to index.) Tj ET'
    objects = [
        b'<< /Type /Catalog /Pages 2 0 R >>',
        b'<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
        b'<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 200] /Contents 4 0 R '
        b'/Resources << /Font << /F1 5 0 R >> >> >>',
        b'<< /Length %d >>\nstream\n' % len(content) + content + b'\nendstream',
        b'<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>',
        b'<< /Title (Large pdf) /Author (Large Author) >>',
    ]
    with open(path, 'wb') as out:
        out.write(b'%PDF-1.4\n')
        offsets = []
        for n, body in enumerate(objects, start=1):
            offsets.append(out.tell())
            out.write(b'%d 0 obj\n' % n + body + b'\nendobj\n')
        padding = max(0, size - out.tell() - 1024)
        offsets.append(out.tell())
        out.write(b'%d 0 obj\n<< /Length %d >>\nstream\n' % (len(objects) + 1, padding))
        out.seek(padding, os.SEEK_CUR)
        out.write(b'\nendstream\nendobj\n')
        xref = out.tell()
        out.write(b'xref\n0 %d\n0000000000 65535 f \n' % (len(offsets) + 1))
        for offset in offsets:
            out.write(b'%010d 00000 n \n' % offset)
        out.write(b'trailer\n<< /Size %d /Root 1 0 R /Info 6 0 R >>\nstartxref\n%d\n%%%%EOF\n'
                  % (len(offsets) + 1, xref))


def import_book(bq_invoke, data_dir, book):
    setup = subprocess.run([bq_invoke, '--data-dir', data_dir], capture_output=True)
    if setup.returncode != 0:
        sys.exit(f'bq-invoke set-up failed: {setup.stderr.decode(errors="replace")}')
    started = time.monotonic()
    proc = subprocess.Popen(
        [bq_invoke, '--data-dir', data_dir, '--wait', 'import_and_process_books',
         json.dumps({'filePaths': [book]})],
        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    stderr = proc.stderr.read()
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    elapsed = time.monotonic() - started
    with sqlite3.connect(os.path.join(data_dir, 'data.db')) as db:
        job = db.execute('SELECT status, failure_code, last_error FROM book_import_jobs').fetchone()
        index = db.execute('SELECT status, last_error FROM book_index_jobs').fetchone()
    return usage.ru_maxrss / 1024, elapsed, proc.returncode, job, index, stderr


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--size-mb', type=int, default=2048)
    parser.add_argument('--bq-invoke', default=os.path.join(here, '..', 'build', 'tools', 'bq-invoke'))
    parser.add_argument('--work-dir')
    parser.add_argument('--formats', default='mobi,azw3,pdf')
    args = parser.parse_args()
    size = args.size_mb << 20
    work = args.work_dir or tempfile.mkdtemp(prefix='bq-large-book-')
    ok = True
    try:
        for fmt in args.formats.split(','):
            book = os.path.join(work, f'large.{fmt}')
            if fmt == 'pdf':
                write_pdf(book, size)
            else:
                write_mobi(book, size, 8 if fmt == 'azw3' else 6)
            data_dir = os.path.join(work, f'data-{fmt}')
            shutil.rmtree(data_dir, ignore_errors=True)
            peak_mb, elapsed, code, job, index, stderr = import_book(args.bq_invoke, data_dir, book)
            print(f'{fmt}: file {os.path.getsize(book) / 2**20:.0f} MiB, peak RSS {peak_mb:.0f} MiB, '
                  f'{elapsed:.1f} s, exit {code}, import job {job}, index job {index}', flush=True)
            if code != 0 or not job or job[0] != 'done' or not index or index[0] != 'done':
                ok = False
                print(stderr.decode(errors='replace')[-2000:], file=sys.stderr)
            os.remove(book)
            shutil.rmtree(data_dir, ignore_errors=True)
    finally:
        if not args.work_dir:
            shutil.rmtree(work, ignore_errors=True)
    sys.exit(0 if ok else 1)


if __name__ == '__main__':
    main()
