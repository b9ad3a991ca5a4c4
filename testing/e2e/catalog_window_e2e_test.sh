#!/usr/bin/env bash
# Online catalogues in the real program, under a private keyring, against a
# static catalogue served by python3 -m http.server on loopback: a catalogue
# added in Settings → Online catalogues, browsed in Library → Catalogues with
# its covers, a book downloaded into the library and opened from
# "In library". Screenshots of each step are left in ARTIFACTS for a person
# to look at.
#   catalog_window_e2e_test.sh PROGRAM BQ_INVOKE ARTIFACTS
set -euo pipefail

PROGRAM="$1"
BQ="$2"
ARTIFACTS="$3"
for tool in Xvfb xdotool import dbus-run-session dbus-send gnome-keyring-daemon sqlite3 pandoc python3; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done
source "$(dirname "$0")/keyring_window_session.sh"
shot() { import -window root "$ARTIFACTS/catalog-window-$1.png"; }
# Waits up to 30 s for a condition (a command) to hold.
await() { wait_until 30 "$@"; }

# The catalogue: one acquisition feed with two publications, their covers
# (PNG, written here) and the books (EPUB and FB2 made by pandoc from a text
# of our own).
cat_dir="$WORK/catalog"
mkdir -p "$cat_dir/books" "$cat_dir/covers"
cat >"$WORK/harbour.md" <<'MD'
---
title: The Harbour Log
author: Ada Keeper
lang: en
---

# One

The tide came in at six. The quay was quiet and the gulls kept watch.

# Two

By noon the boats were out and the harbour master wrote it all down.
MD
pandoc "$WORK/harbour.md" -o "$cat_dir/books/harbour.epub"
pandoc "$WORK/harbour.md" -t fb2 -o "$cat_dir/books/harbour.fb2"
python3 - "$cat_dir/covers" <<'PY'
import struct, sys, zlib
def png(path, w, h, rgb):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\0" + bytes(rgb) * w for _ in range(h))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
png(sys.argv[1] + "/harbour.png", 120, 180, (47, 111, 179))
png(sys.argv[1] + "/lighthouse.png", 120, 180, (196, 84, 44))
PY
cat >"$cat_dir/opds.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<feed xmlns="http://www.w3.org/2005/Atom" xmlns:opds="http://opds-spec.org/2010/catalog">
  <id>urn:bq-test:quay-shelf</id>
  <title>Quay shelf</title>
  <updated>2026-01-01T00:00:00Z</updated>
  <link rel="self" href="/opds.xml" type="application/atom+xml;profile=opds-catalog;kind=acquisition"/>
  <entry>
    <title>The Harbour Log</title>
    <id>urn:bq-test:harbour</id>
    <updated>2026-01-01T00:00:00Z</updated>
    <author><name>Ada Keeper</name></author>
    <summary>Notes kept at the quay, tide by tide.</summary>
    <link rel="http://opds-spec.org/image" href="/covers/harbour.png" type="image/png"/>
    <link rel="http://opds-spec.org/acquisition/open-access" href="/books/harbour.epub" type="application/epub+zip"/>
    <link rel="http://opds-spec.org/acquisition/open-access" href="/books/harbour.fb2" type="application/x-fictionbook+xml"/>
  </entry>
  <entry>
    <title>The Lighthouse Keeper</title>
    <id>urn:bq-test:lighthouse</id>
    <updated>2026-01-01T00:00:00Z</updated>
    <author><name>Ben Lamp</name></author>
    <summary>A second book on the same shelf.</summary>
    <link rel="http://opds-spec.org/image/thumbnail" href="/covers/lighthouse.png" type="image/png"/>
    <link rel="http://opds-spec.org/acquisition" href="/books/harbour.fb2" type="application/x-fictionbook+xml"/>
  </entry>
</feed>
XML
PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
python3 -m http.server "$PORT" --bind 127.0.0.1 --directory "$cat_dir" >"$WORK/catalog.log" 2>&1 &
server_pid=$!
wait_until 10 port_listens "$PORT" || true
served() { grep -q "\"GET $1 HTTP/1.1\" 200" "$WORK/catalog.log"; }

# Each field is typed into at 15 ms a key with type_into (window_waits.sh).
# The web engine sends a view's keys one at a time, each once the page has
# taken the one before, and a click at once: a click sent while keys still
# wait moves the focus ahead of them, and they land in the next field. So
# the next click comes once what was typed is on the screen.

# Settings → Online catalogues: add the catalogue.
run_program
after_input xdotool key ctrl+comma || fail "Ctrl+, showed no settings"
press 75 429
press 343 176
type_into 590 202 "Quay shelf"
type_into 590 263 "http://127.0.0.1:$PORT/opds.xml"
wait_until_screen_settles
shot form
xdotool mousemove 797 433 click 1
source_rows() { [[ "$(sql 'SELECT count(*) FROM online_library_sources')" == 1 ]]; }
await source_rows || fail "the catalogue was not saved"
[[ "$(sql 'SELECT name FROM online_library_sources')" == "Quay shelf" ]] || fail "the catalogue was saved with another name"
[[ "$(sql 'SELECT catalog_url FROM online_library_sources')" == "http://127.0.0.1:$PORT/opds.xml" ]] || fail "the catalogue was saved with another address"
wait_until_screen_settles
shot saved
after_input xdotool key Escape || fail "Escape did not close the settings"

# Library → Catalogues: the page with both covers.
xdotool mousemove 31 190 click 1
wait_until_screen_settles
press 190 34
xdotool mousemove 229 107 click 1
await served /covers/lighthouse.png || fail "the covers were not fetched"
await served /covers/harbour.png || fail "the covers were not fetched"
cached_covers() { ls "$XDG_CACHE_HOME/com.morvai.brindlequay/online-library-covers-v1" 2>/dev/null | grep -c '\.json$' || true; }
both_cached() { (($(cached_covers) >= 2)); }
await both_cached || true
wait_until_screen_settles
shot page
covers=$(cached_covers)
((covers == 2)) || fail "the cover cache holds $covers entries, 2 expected"

# Download EPUB of the first publication, then open it from "In library".
xdotool mousemove 252 277 click 1
await served /books/harbour.epub || fail "the EPUB was not downloaded"
imported() { [[ "$(sql "SELECT count(*) FROM books WHERE title = 'The Harbour Log'")" == 1 ]]; }
await imported || fail "the downloaded book is not in the library"
BOOK=$(sql "SELECT uuid FROM books WHERE title = 'The Harbour Log'")
[[ "$(sql 'SELECT book_uuid FROM online_library_imports')" == "$BOOK" ]] || fail "the import is not recorded for the entry"
wait_until_screen_settles
shot in-library
open_by xdotool mousemove 225 277 click 1
after_input xdotool key Right || true
shot book-opened
opened() { [[ -n "$(sql "SELECT last_cfi FROM book_stats WHERE book_uuid = '$BOOK'")" ]]; }
await opened || fail "the book did not open in the reader from \"In library\""
stop_program
echo "catalog window: ok (screenshots in $ARTIFACTS)"
