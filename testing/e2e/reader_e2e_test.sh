#!/usr/bin/env bash
# End to end: books opened for the reader through bq-invoke, one process
# kept alive for the whole run, and their publications fetched from the
# loopback resource server with curl: every entry of an imported EPUB equals
# the entry that unzip reads from the book's file, a one-byte range comes
# back as 206, FB2 and AZW3 books open with their own manifests, a plain-text
# book opens through the EPUB converted from it, a PDF opens without a
# session, a closed session is gone, an FB2 of more sections than the reader
# takes is refused as too large by the import and by the reader, and byte ranges of the source file come
# back through read_reader_book_range.
#   reader_e2e_test.sh BQ_INVOKE
set -euo pipefail
# Replies follow the interface language; these checks read the English ones.
export LC_ALL=C.UTF-8

BQ="$1"
source "$(dirname "$0")/invoke_session.sh"
for tool in pandoc curl unzip python3 sqlite3 cmp base64; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done

WORK="$(mktemp -d)"
invoke_pid=""
source "$(dirname "${BASH_SOURCE[0]}")/../secrets/remove_private_tree.sh"
cleanup() {
  [[ -n "$invoke_pid" ]] && stop_invoke_session
  [[ -n "${KEEP:-}" ]] || remove_private_tree "$WORK"
}
trap cleanup EXIT
DATA="$WORK/data"
CACHE="$WORK/cache"
IN="$WORK/in"
mkdir -p "$IN"
fail() { echo "FAIL: $*" >&2; [[ -f "$WORK/stderr.log" ]] && tail -20 "$WORK/stderr.log" >&2; exit 1; }
sql() { sqlite3 "$DATA/data.db" "$1"; }

cat > "$IN/book.md" <<'MD'
---
title: The Reader Test
author: Ann Author
---

# One

First chapter, with *emphasis* and a [link](#two).

# Two {#two}

Second chapter.
MD
pandoc "$IN/book.md" -o "$IN/book.epub"
pandoc "$IN/book.md" -t fb2 -o "$IN/tale.fb2"
printf 'Chapter 1\n\nPlain text of a plain book.\n\nChapter 2\n\nMore text.\n' > "$IN/plain.txt"

# Import the EPUB, the FB2 and the text book as the program does.
"$BQ" --data-dir "$DATA" --cache-dir "$CACHE" --wait import_and_process_books \
  "{\"filePaths\":[\"$IN/book.epub\",\"$IN/tale.fb2\",\"$IN/plain.txt\"]}" \
  >"$WORK/import.out" 2>>"$WORK/stderr.log" || fail "import: $(cat "$WORK/import.out")"
uuid_of() { sql "SELECT uuid FROM books WHERE path LIKE '%.$1'"; }
EPUB_UUID=$(uuid_of epub)
FB2_UUID=$(uuid_of fb2)
TXT_UUID=$(uuid_of txt)
[[ -n "$EPUB_UUID" && -n "$FB2_UUID" && -n "$TXT_UUID" ]] ||
  fail "imported books: $(sql 'SELECT uuid, path FROM books')"

# An FB2 of 200,000 tiny sections, past the reader's bound on sections.
python3 - "$IN/many.fb2" <<'PY'
import sys
with open(sys.argv[1], 'w') as out:
    out.write('<?xml version="1.0" encoding="utf-8"?><FictionBook xmlns="http://www.gribuser.ru/xml/fictionbook/2.0">'
              '<description><title-info><book-title>Many Sections</book-title></title-info></description><body>')
    out.write('<section><p>x</p></section>' * 200000)
    out.write('</body></FictionBook>')
PY
# The import refuses it as too large and adds no book; one put in the
# library by other means is refused by the reader below.
"$BQ" --data-dir "$DATA" --cache-dir "$CACHE" --wait import_and_process_books \
  "{\"filePaths\":[\"$IN/many.fb2\"]}" >"$WORK/import-many.out" 2>>"$WORK/stderr.log" ||
  fail "import of many sections: $(cat "$WORK/import-many.out")"
[[ $(sql "SELECT failure_code FROM book_import_jobs WHERE last_error LIKE 'FB2 section count%'") == \
  file_too_large ]] || fail "import of many sections: $(sql 'SELECT status, last_error FROM book_import_jobs')"
[[ -z $(sql "SELECT uuid FROM books WHERE title = 'Many Sections'") ]] ||
  fail "the book of many sections was imported"

# An AZW3 book (PalmDB, one record 0 and two uncompressed text records) and
# a PDF, stored as books directly.
mkdir -p "$DATA/books"
python3 - "$DATA/books/kindle.azw3" <<'PY'
import struct, sys
texts = [b'<html><body><p>Kindle one.</p>', b'<p>Kindle two.</p></body></html>']
record0 = bytearray(16 + 264)
struct.pack_into('>HxxIHHH', record0, 0, 1, sum(map(len, texts)), len(texts), 4096, 0)
record0[16:20] = b'MOBI'
for at, value in ((20, 264), (28, 65001), (36, 6), (108, 1 + len(texts)), (192, 0xFFFFFFFF),
                  (244, 0xFFFFFFFF), (248, 0xFFFFFFFF), (252, 0xFFFFFFFF), (260, 0xFFFFFFFF)):
    struct.pack_into('>I', record0, at, value)
record0 += b'\0' * 4
records = [bytes(record0)] + texts
header = bytearray(78)
header[60:68] = b'BOOKMOBI'
struct.pack_into('>H', header, 76, len(records))
offset = 78 + 8 * len(records)
for i, r in enumerate(records):
    header += struct.pack('>II', offset, i)
    offset += len(r)
open(sys.argv[1], 'wb').write(bytes(header) + b''.join(records))
PY
printf '%%PDF-1.4\n%%nothing more\n' > "$DATA/books/doc.pdf"
cp "$IN/many.fb2" "$DATA/books/many.fb2"
sql "INSERT INTO books(uuid, title, path, size, added_at, updated_at) VALUES
     ('kindle-1', 'Kindle', 'books/kindle.azw3', 1, 1, 1),
     ('pdf-1', 'Pdf', 'books/doc.pdf', 1, 1, 1),
     ('many-1', 'Many Sections', 'books/many.fb2', 1, 1, 1);"
MANY_UUID=many-1

# One process for everything that follows: sessions live as long as it does.
start_invoke_session "$WORK" "$WORK/stderr.log" "$BQ" --data-dir "$DATA" --cache-dir "$CACHE"
# Sends one command and sets `got` to its reply.
ask() { send "$1"; reply; }
field() { python3 -c 'import json,sys; v=json.loads(sys.argv[1]); [v := v[k] for k in sys.argv[2:]]; print(v if isinstance(v, str) else json.dumps(v))' "$@"; }
status_of() { curl -s -o "${2:-/dev/null}" -w '%{http_code}' "${@:3}" "$1"; }

# The EPUB: the manifest lists every entry, and each entry comes back as
# unzip reads it from the book's own file.
ask "prepare_reader_book {\"bookUuid\":\"$EPUB_UUID\"}"
epub_reply=$got
[[ $(field "$epub_reply" archive_source format) == epub ]] || fail "epub reply $epub_reply"
[[ $(field "$epub_reply" source_format) == epub ]] || fail "epub source_format $epub_reply"
source_path=$(field "$epub_reply" source_path)
[[ $(field "$epub_reply" source_size) == $(stat -c %s "$source_path") ]] || fail "epub size"
base=$(field "$epub_reply" archive_source resource_base_url)
manifest_url=$(field "$epub_reply" archive_source manifest_url)
[[ $(status_of "$manifest_url" "$WORK/manifest.json") == 200 ]] || fail "manifest status"
[[ $(stat -c %s "$WORK/manifest.json") == $(field "$epub_reply" archive_source manifest_size) ]] ||
  fail "manifest size"
python3 - "$WORK/manifest.json" >"$WORK/entries" <<'PY'
import json, sys
m = json.load(open(sys.argv[1]))
assert m["archiveRevision"] == "archive-v1" and m["format"] == "epub", m
for e in m["entries"]:
    if not e["directory"]:
        print(e["resourceId"] + "\t" + e["filename"])
PY
entries=0
while IFS=$'\t' read -r id name; do
  [[ $(status_of "$base$id" "$WORK/entry") == 200 ]] || fail "entry $name"
  unzip -p "$source_path" "$name" >"$WORK/expected"
  cmp -s "$WORK/entry" "$WORK/expected" || fail "entry $name differs from unzip"
  entries=$((entries + 1))
done <"$WORK/entries"
[[ $entries -eq $(unzip -Z1 "$source_path" | grep -vc '/$') ]] || fail "entries listed: $entries"
first_id=$(head -1 "$WORK/entries" | cut -f1)
[[ $(status_of "$base$first_id" "$WORK/range" -r 0-0) == 206 ]] || fail "range status"
[[ $(stat -c %s "$WORK/range") == 1 ]] || fail "range length"

# The source file read back in ranges: the first 16 bytes, the end of the
# file, and nothing for a length of 0.
size=$(stat -c %s "$source_path")
ask "read_reader_book_range {\"bookUuid\":\"$EPUB_UUID\",\"sourcePath\":\"$source_path\",\"offset\":0,\"length\":16}"
field "$got" bytes | base64 -d >"$WORK/head"
head -c 16 "$source_path" | cmp -s - "$WORK/head" || fail "range reply $got"
ask "read_reader_book_range {\"bookUuid\":\"$EPUB_UUID\",\"sourcePath\":\"$source_path\",\"offset\":$((size - 5)),\"length\":100}"
[[ $(field "$got" bytes | base64 -d | wc -c) == 5 ]] || fail "range at the end $got"
ask "read_reader_book_range {\"bookUuid\":\"nobody\",\"sourcePath\":\"/x\",\"offset\":0,\"length\":0}"
[[ "$got" == '{"bytes":""}' ]] || fail "empty range $got"
ask "read_reader_book_range {\"bookUuid\":\"$EPUB_UUID\",\"sourcePath\":\"$IN/book.epub\",\"offset\":0,\"length\":1}"
[[ "$got" == '{"error":{"code":"invalid_args","message":"Reader source path does not match the requested book."}}' ]] || fail "copy $got"

# Closing the session takes its resources off the server.
session=$(field "$epub_reply" archive_source session_id)
ask "close_reader_resource_session {\"sessionId\":\"$session\"}"
[[ "$got" == null ]] || fail "close $got"
[[ $(status_of "$manifest_url") == 404 ]] || fail "closed session still served"

# FB2 and AZW3: their own manifests, every listed resource served.
check_served() {
  local reply=$1 format=$2 revision_key=$3
  [[ $(field "$reply" archive_source format) == "$format" ]] || fail "$format reply $reply"
  local url base
  url=$(field "$reply" archive_source manifest_url)
  base=$(field "$reply" archive_source resource_base_url)
  [[ $(status_of "$url" "$WORK/$format.json") == 200 ]] || fail "$format manifest"
  python3 - "$WORK/$format.json" "$revision_key" >"$WORK/$format.ids" <<'PY'
import json, sys
m = json.load(open(sys.argv[1]))
assert sys.argv[2] in m, m
ids = set()
def walk(v):
    if isinstance(v, dict):
        for k, x in v.items():
            if k == "resourceId" and isinstance(x, str): ids.add(x)
            else: walk(x)
    elif isinstance(v, list):
        for x in v: walk(x)
walk(m)
assert ids, m
print("\n".join(sorted(ids)))
PY
  while read -r id; do
    [[ $(status_of "$base$id") == 200 ]] || fail "$format resource $id"
  done <"$WORK/$format.ids"
}
# The book of many sections is refused as too large, with nothing of its
# conversion left behind, and the other FB2 still opens after it.
ask "prepare_reader_book {\"bookUuid\":\"$MANY_UUID\"}"
[[ $(field "$got" error code) == limit_exceeded ]] || fail "many sections reply $got"
[[ -z $(find "$WORK" -name '.building-*') ]] || fail "a staging directory is left: $(find "$WORK" -name '.building-*')"
ask "prepare_reader_book {\"bookUuid\":\"$FB2_UUID\"}"
check_served "$got" fb2 fb2Revision
ask "prepare_reader_book {\"bookUuid\":\"kindle-1\"}"
check_served "$got" mobi mobiRevision
[[ $(field "$got" source_format) == azw3 ]] || fail "azw3 source_format $got"

# A plain-text book is read through the EPUB converted from it.
ask "prepare_reader_book {\"bookUuid\":\"$TXT_UUID\"}"
[[ $(field "$got" archive_source format) == epub ]] || fail "txt reply $got"
[[ $(field "$got" source_path) == "$DATA/reader-cache/"*.epub ]] || fail "txt source $got"

# A PDF opens without a session.
ask 'prepare_reader_book {"bookUuid":"pdf-1"}'
[[ $(field "$got" archive_source) == null && $(field "$got" source_format) == pdf ]] ||
  fail "pdf reply $got"
[[ $(field "$got" source_size) == $(stat -c %s "$DATA/books/doc.pdf") ]] || fail "pdf size"

ask 'prepare_reader_book {"bookUuid":"nobody"}'
[[ "$got" == '{"error":{"code":"book_not_found","message":"The book was not found."}}' ]] || fail "unknown book $got"
echo "reader e2e passed"
