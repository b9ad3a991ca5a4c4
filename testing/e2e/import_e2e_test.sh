#!/usr/bin/env bash
# End to end: book files and ZIP archives imported through bq-invoke into a
# fresh data directory, then broken inputs, a re-import and a restart that
# resumes a job cut off while it was being imported.
#   import_e2e_test.sh BQ_INVOKE [PDFIUM_LIBRARY]
set -euo pipefail

BQ="$1"
PDFIUM="${2:-}"
# PDF metadata needs the PDFium library; without it the PDF is left out.
# The driver finds the build's own copy by itself, as the program does.
PDF=0
PDFIUM_ARGS=()
if [[ -n "$PDFIUM" && -f "$PDFIUM" ]]; then
  PDF=1
fi
for tool in python3 sqlite3; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 0; }
done

WORK="$(mktemp -d)"
trap '[[ -n "${KEEP:-}" ]] || rm -rf "$WORK"' EXIT
DATA="$WORK/data"
IN="$WORK/in"
mkdir -p "$IN"
fail() { echo "FAIL: $*" >&2; exit 1; }
sql() { sqlite3 "$DATA/data.db" "$1"; }
invoke() { "$BQ" --data-dir "$DATA" "${PDFIUM_ARGS[@]}" --wait "$@" 2>>"$WORK/stderr.log"; }
incoming_files() { find "$DATA/src/incoming" -type f 2>/dev/null | wc -l; }

python3 - "$IN" <<'PY'
import sys, zipfile, os
d = sys.argv[1]
def epub(path, title, author, body):
    with zipfile.ZipFile(path, 'w') as z:
        z.writestr(zipfile.ZipInfo('mimetype'), 'application/epub+zip')
        z.writestr('META-INF/container.xml',
            '<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">'
            '<rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>')
        z.writestr('OEBPS/content.opf',
            '<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="id">'
            '<metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:identifier id="id">%s</dc:identifier>'
            '<dc:title>%s</dc:title><dc:creator>%s</dc:creator><dc:language>en</dc:language></metadata>'
            '<manifest><item id="c" href="c.xhtml" media-type="application/xhtml+xml"/></manifest>'
            '<spine><itemref idref="c"/></spine></package>' % (title, title, author))
        z.writestr('OEBPS/c.xhtml', '<html><body><p>%s</p></body></html>' % body)
epub(os.path.join(d, 'first.epub'), 'First Book', 'Ann Author', 'one')
epub(os.path.join(d, 'second.epub'), 'Second Book', 'Ben Author', 'two')
open(os.path.join(d, 'gbk.txt'), 'wb').write('第一章\n这是一本中文小说。\n'.encode('gbk'))
open(os.path.join(d, 'Notes.md'), 'w').write('# Notes\n\nSome notes.\n')
open(os.path.join(d, 'tale.fb2'), 'w').write(
    '<?xml version="1.0" encoding="UTF-8"?><FictionBook xmlns="http://www.gribuser.ru/xml/fictionbook/2.0">'
    '<description><title-info><author><first-name>Cy</first-name><last-name>Teller</last-name></author>'
    '<book-title>Fb Tale</book-title><lang>en</lang></title-info></description>'
    '<body><section><p>Once.</p></section></body></FictionBook>')
# A one-page PDF with an Info dictionary.
objs = ['<< /Type /Catalog /Pages 2 0 R >>', '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
        '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>',
        None, '<< /Title (Pdf Title) /Author (Pat Doc) >>']
stream = b'BT ET'
out = bytearray(b'%PDF-1.4\n')
offsets = []
for i, o in enumerate(objs, 1):
    offsets.append(len(out))
    if o is None:
        out += b'%d 0 obj\n<< /Length %d >>\nstream\n' % (i, len(stream)) + stream + b'\nendstream\nendobj\n'
    else:
        out += b'%d 0 obj\n' % i + o.encode() + b'\nendobj\n'
xref = len(out)
out += b'xref\n0 %d\n0000000000 65535 f \n' % (len(objs) + 1)
for off in offsets: out += b'%010d 00000 n \n' % off
out += b'trailer\n<< /Size %d /Root 1 0 R /Info 5 0 R >>\nstartxref\n%d\n%%%%EOF\n' % (len(objs) + 1, xref)
open(os.path.join(d, 'doc.pdf'), 'wb').write(bytes(out))
with zipfile.ZipFile(os.path.join(d, 'comic.cbz'), 'w') as z:
    z.writestr('001.png', b'\x89PNG\r\n\x1a\n' + b'\0' * 64)
with zipfile.ZipFile(os.path.join(d, 'bundle.zip'), 'w') as z:
    z.write(os.path.join(d, 'second.epub'), 'inner/second.epub')
    z.writestr('__MACOSX/._second.epub', 'fork')
    z.writestr('story.md', '# Story\n\nA story.\n')
# Broken inputs.
data = open(os.path.join(d, 'first.epub'), 'rb').read()
open(os.path.join(d, 'truncated.epub'), 'wb').write(data[: len(data) // 2])
open(os.path.join(d, 'random.mobi'), 'wb').write(os.urandom(4096))
with zipfile.ZipFile(os.path.join(d, 'bomb.zip'), 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('big.txt', b'\0' * (200 * 1024 * 1024))
with zipfile.ZipFile(os.path.join(d, 'escape.zip'), 'w') as z:
    z.writestr('../../x.txt', 'escape')
PY

# 1. Good files and a ZIP of books, with two broken files in the same call.
paths=""
files="first.epub gbk.txt Notes.md tale.fb2 comic.cbz bundle.zip truncated.epub random.mobi"
[[ "$PDF" == 1 ]] && files="$files doc.pdf"
for f in $files; do
  paths+="${paths:+,}\"$IN/$f\""
done
invoke import_and_process_books "{\"filePaths\":[$paths]}" >"$WORK/out1.txt" || fail "import call failed"
grep -q '"event":"book_import_queue_changed"' "$WORK/out1.txt" || fail "no queue event"
# Queue events are merged while the queues move: the first shows every job
# queued, and the one sent when they settle shows only the failed imports;
# between them every completed and every indexed book is named once.
python3 - "$WORK/out1.txt" $((7 + PDF)) <<'PY' || fail "queue events"
import json, sys
events = [json.loads(line)['payload'] for line in open(sys.argv[1])
          if line.startswith('{"event":"book_import_queue_changed"')]
books = int(sys.argv[2])
first = events[0]['active_jobs']
assert len(first) == books + 2 and all(j['raw_status'] == 'queued' for j in first), first
last = events[-1]['active_jobs']
assert [(j['kind'], j['raw_status']) for j in last] == [('book_ingest', 'failed')] * 2, last
for key in ('completed_book_uuids', 'indexed_book_uuids'):
    named = [u for e in events for u in e[key]]
    assert len(named) == len(set(named)) == books and all(u.startswith('sha256-') for u in named), named
PY
[[ "$(grep -v '^{"event"' "$WORK/out1.txt" | python3 -c 'import json,sys; print(len(json.load(sys.stdin)))')" == $((9 + PDF)) ]] ||
  fail "reply does not name every book"

BOOKS=$((7 + PDF))
[[ "$(sql "SELECT COUNT(*) FROM books")" == "$BOOKS" ]] || fail "expected $BOOKS books, got $(sql 'SELECT title FROM books')"
if [[ "$PDF" == 1 ]]; then
  [[ "$(sql "SELECT title || '|' || author FROM books WHERE path LIKE '%.source.pdf'")" == "Pdf Title|Pat Doc" ]] ||
    fail "PDF metadata"
fi
[[ "$(sql "SELECT title || '|' || author FROM books WHERE path LIKE '%.source.epub' ORDER BY title")" == \
   "First Book|Ann Author"$'\n'"Second Book|Ben Author" ]] || fail "EPUB metadata"
[[ "$(sql "SELECT title FROM books WHERE path LIKE '%.source.txt'")" == gbk ]] || fail "text title"
[[ "$(sql "SELECT COUNT(*) FROM books WHERE path LIKE '%.source.md'")" == 2 ]] || fail "markdown books"
[[ "$(sql "SELECT title FROM books WHERE path LIKE '%.source.fb2'")" == "Fb Tale" ]] || fail "FB2 title"
sql "SELECT path FROM books" | while read -r p; do
  [[ "$p" =~ ^src/(sha256-[0-9a-f]{64})/(sha256-[0-9a-f]{64})\.source\.[a-z0-9]+$ &&
     "${BASH_REMATCH[1]}" == "${BASH_REMATCH[2]}" ]] || fail "stored path $p"
  [[ -f "$DATA/$p" ]] || fail "missing stored file $p"
done
[[ "$(sql "SELECT failure_code FROM book_import_jobs WHERE status = 'failed' ORDER BY failure_code")" == \
   "invalid_archive"$'\n'"truncated_archive" ]] || fail "failure codes: $(sql 'SELECT failure_code, last_error FROM book_import_jobs')"
[[ "$(sql "SELECT COUNT(*) FROM book_index_jobs WHERE status IN ('queued', 'running', 'done')")" == "$BOOKS" ]] || fail "index jobs"
# Only the failed jobs' staged files remain, for their retry.
[[ "$(incoming_files)" == 2 ]] || fail "staging holds $(find "$DATA/src/incoming")"

# 2. The same file again attaches to its book.
invoke import_and_process_books "{\"filePaths\":[\"$IN/first.epub\"]}" >"$WORK/out2.txt" || fail "re-import"
[[ "$(sql "SELECT COUNT(*) FROM books")" == "$BOOKS" ]] || fail "re-import duplicated a book"
[[ "$(incoming_files)" == 2 ]] || fail "re-import left a staged copy"
# A ZIP whose books are all in the library attaches them and leaves nothing.
invoke import_and_process_books "{\"filePaths\":[\"$IN/bundle.zip\"]}" >"$WORK/out2b.txt" || fail "ZIP re-import"
[[ "$(sql "SELECT COUNT(*) FROM books")" == "$BOOKS" ]] || fail "ZIP re-import duplicated a book"
[[ "$(incoming_files)" == 2 ]] || fail "ZIP re-import left staged copies: $(find "$DATA/src/incoming" -type f)"
# Deleting a book leaves nothing of it: no source folder, no derived files.
gone="$(sql "SELECT uuid FROM books WHERE title = 'Fb Tale'")"
[[ -d "$DATA/src/$gone" && -d "$DATA/md/$gone" ]] || fail "the book's folders were not made"
invoke delete_book "{\"bookUuid\":\"$gone\"}" >/dev/null || fail "delete_book"
[[ ! -e "$DATA/src/$gone" && ! -e "$DATA/md/$gone" ]] ||
  fail "delete left $(find "$DATA/src/$gone" "$DATA/md/$gone" 2>/dev/null)"
BOOKS=$((BOOKS - 1))

# 3. Hostile archives are refused with their staged copies removed; the
# clear command then removes the failed jobs and their files.
for z in bomb.zip escape.zip; do
  if invoke import_and_process_books "{\"filePaths\":[\"$IN/$z\"]}" >"$WORK/out3.txt"; then
    fail "$z was accepted"
  fi
  grep -q 'cannot read import archive' "$WORK/out3.txt" || fail "$z: $(cat "$WORK/out3.txt")"
done
[[ ! -e "$DATA/x.txt" && ! -e "$WORK/x.txt" ]] || fail "an entry escaped the data directory"
[[ "$(incoming_files)" == 2 ]] || fail "hostile archives left staged files"
invoke clear_failed_activity_jobs >/dev/null || fail "clear"
[[ "$(incoming_files)" == 0 ]] || fail "clear left staged files"

# 4. kill -9 while jobs are being imported, then a restart: the jobs caught
# working go back to the queue and the next drain finishes them; a stale
# staged file is swept.
for i in 1 2 3 4 5 6; do printf '# Crash %s\n\ntext %s\n' "$i" "$i" >"$IN/crash$i.md"; done
crash_paths=""
for i in 1 2 3 4 5; do crash_paths+="${crash_paths:+,}\"$IN/crash$i.md\""; done
"$BQ" --data-dir "$DATA" "${PDFIUM_ARGS[@]}" --wait import_and_process_books \
  "{\"filePaths\":[$crash_paths]}" \
  >/dev/null 2>&1 &
pid=$!
# Kill as soon as the five jobs are stored, while the drain works on them.
for _ in $(seq 1 500); do
  n="$(sqlite3 "$DATA/data.db" "SELECT COUNT(*) FROM book_import_jobs WHERE input_json LIKE '%crash%'" 2>/dev/null || echo 0)"
  [[ "$n" == 5 ]] && break
  sleep 0.02
done
kill -9 "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
echo "after kill -9: $(sqlite3 "$DATA/data.db" "SELECT group_concat(status) FROM book_import_jobs WHERE input_json LIKE '%crash%'")" >&2
# However far it got, leave one job as a crash mid-ingest leaves it.
sql "UPDATE book_import_jobs SET status = 'ingesting', ingest_started_at = 1 WHERE rowid = (SELECT MAX(rowid) FROM book_import_jobs) AND status = 'queued'"
cp "$IN/second.epub" "$DATA/src/incoming/stale.epub"
# Staged by a process killed before its job was stored: swept too.
cp "$IN/first.epub" "$DATA/src/incoming/orphan.epub"
touch -d '10 days ago' "$DATA/src/incoming/stale.epub" "$DATA/src/incoming"
invoke import_and_process_books "{\"filePaths\":[\"$IN/crash6.md\"]}" >"$WORK/out4.txt" || fail "restart import"
[[ "$(sql "SELECT COUNT(*) FROM book_import_jobs WHERE status <> 'done'")" == 0 ]] ||
  fail "jobs did not resume: $(sql 'SELECT status, last_error FROM book_import_jobs')"
[[ "$(sql "SELECT COUNT(*) FROM books")" == $((BOOKS + 6)) ]] || fail "books missing after the restart"
[[ ! -e "$DATA/src/incoming/stale.epub" ]] || fail "stale staged file was not swept"
[[ ! -e "$DATA/src/incoming/orphan.epub" ]] || fail "staged file without a job was not swept"
[[ "$(incoming_files)" == 0 ]] || fail "staging not clean: $(find "$DATA/src/incoming")"

echo "import e2e: ok"
