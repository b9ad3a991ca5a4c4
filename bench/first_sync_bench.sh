#!/usr/bin/env bash
# The first sync of a large library through lighttpd's WebDAV: device A
# imports N books (3 MiB each by default) and runs until every book file is
# on the server ("up"); a fresh device B then runs until it holds every
# book ("down": when the last book is readable in its library, and when its
# runs, indexing included, are over). For scale, `rclone copy
# --transfers 4` of the same files to and from the same server. Prints the
# times, the runs, and the upload's requests that the server refused
# (MKCOL 405, PUT 409, PUT 412) from its access log. Needs root (each
# device runs in a mount namespace of its own, as in the sync tests).
#   bench/first_sync_bench.sh BQ_INVOKE [BOOKS] [MIB_PER_BOOK]
set -euo pipefail
BQ="$1"
BOOKS="${2:-200}"
MIB="${3:-3}"
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$HERE/../testing/sync/sync_devices.sh"
# The library is read while the device writes it: a read waits out the
# device's lock instead of failing (a failed count would start another run).
sql() { sqlite3 -cmd ".timeout 5000" "$WORK/$1/data/data.db" "$2"; }

now() { date +%s.%N; }
elapsed() { python3 -c "import sys; print(f'{float(sys.argv[2]) - float(sys.argv[1]):.1f}')" "$1" "$2"; }

# N EPUB books, each with a chapter of text and MIB MiB of incompressible
# filler stored in the archive, so that every file differs.
make_books() {
  python3 - "$WORK/books" "$BOOKS" "$MIB" <<'PY'
import os, sys, zipfile
folder, count, mib = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
os.makedirs(folder, exist_ok=True)
for i in range(count):
    title = f"Harbour Book {i:03d}"
    opf = f"""<?xml version="1.0" encoding="utf-8"?>
<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="id">
<metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:identifier id="id">bench-{i}</dc:identifier>
<dc:title>{title}</dc:title><dc:creator>Quay Writer</dc:creator><dc:language>en</dc:language>
<meta property="dcterms:modified">2026-01-01T00:00:00Z</meta></metadata>
<manifest><item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>
<item id="c1" href="c1.xhtml" media-type="application/xhtml+xml"/>
<item id="fill" href="filler.bin" media-type="application/octet-stream"/></manifest>
<spine><itemref idref="c1"/></spine></package>"""
    page = lambda body: f'<?xml version="1.0" encoding="utf-8"?><html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops"><head><title>{title}</title></head><body>{body}</body></html>'
    text = " ".join(f"word{(i * 7 + k) % 997} harbour tide lantern" for k in range(2000))
    with zipfile.ZipFile(os.path.join(folder, f"book{i:03d}.epub"), "w") as z:
        z.writestr(zipfile.ZipInfo("mimetype"), "application/epub+zip", zipfile.ZIP_STORED)
        z.writestr("META-INF/container.xml", '<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles><rootfile full-path="content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>', zipfile.ZIP_DEFLATED)
        z.writestr("content.opf", opf, zipfile.ZIP_DEFLATED)
        z.writestr("nav.xhtml", page('<nav epub:type="toc"><ol><li><a href="c1.xhtml">One</a></li></ol></nav>'), zipfile.ZIP_DEFLATED)
        z.writestr("c1.xhtml", page(f"<h1>{title}</h1><p>{text}</p>"), zipfile.ZIP_DEFLATED)
        z.writestr("filler.bin", os.urandom(mib << 20), zipfile.ZIP_STORED)
PY
}

# Runs on a device until `$2` (a shell test) holds, at most 60 runs; sets
# `runs`.
run_until() {
  local name="$1" done_test="$2" out
  runs=0
  while ! eval "$done_test"; do
    ((runs += 1))
    ((runs <= 60)) || fail "$name did not finish in 60 runs"
    out="$(BQ_WAIT=1 device "$name" 'record_cloud_sync_intent {"input":{"reason":"manual"}}' \
      'run_due_cloud_sync_core {"input":{}}')"
    echo "  $name run $runs: $(reply_value "$out" 1 'r.get("completion") if isinstance(r, dict) else r')" |
      tee -a "$WORK/bench.err" >&2
  done
}
books_on_server() {
  find "$WORK/server-lighttpd/root/Brindlequay/v3/objects/books" -type f 2>/dev/null | wc -l
}
books_on() { sql "$1" "SELECT count(*) FROM books WHERE path IS NOT NULL AND path != ''"; }

make_books
start_server lighttpd
connect="save_webdav_connection {\"input\":{\"server_url\":\"$server_url\",\"username\":\"reader\",\"password\":\"bq-secret\"}}"
paths="$(python3 -c 'import json,sys,glob; print(json.dumps(sorted(glob.glob(sys.argv[1] + "/*.epub"))))' "$WORK/books")"
BQ_WAIT=1 device A "$connect" "import_and_process_books {\"filePaths\":$paths}" >/dev/null
[[ "$(books_on A)" == "$BOOKS" ]] || fail "A imported $(books_on A) of $BOOKS books"
: >"$WORK/server-lighttpd/access.log"

start="$(now)"
run_until A '[[ "$(books_on_server)" -ge "$BOOKS" ]]'
up="$(elapsed "$start" "$(now)")"
up_runs="$runs"
sleep 1  # lighttpd writes its access log in batches
log="$WORK/server-lighttpd/access.log"
mkcol_405="$(grep -c '"MKCOL [^"]*" 405' "$log" || true)"
put_409="$(grep -c '"PUT [^"]*" 409' "$log" || true)"
put_412="$(grep -c '"PUT [^"]*" 412' "$log" || true)"
requests="$(wc -l <"$log")"

BQ_WAIT=1 device B "$connect" >/dev/null
start="$(now)"
# The runs go on in the background while the library is watched: a book
# counts as down once it is in the library, readable; the runs end when
# its indexing is done too.
run_until B '[[ "$(books_on B)" -ge "$BOOKS" ]]' &
runs_pid=$!
# Where the time goes: the first file verified in the cloud cache, every
# file verified, the first and the last book readable, the books indexed,
# and the books' drawn covers (drawn at a low priority once the books are
# readable, so that on busy cores they come last).
first_verified="" verified="" first_readable="" readable="" indexed="" covered=""
phases_sql="SELECT (SELECT count(*) FROM cloud_book_buffer_files WHERE status = 'downloaded'),
  (SELECT count(*) FROM books WHERE path IS NOT NULL AND path != ''),
  (SELECT count(*) FROM book_index_jobs WHERE status = 'done'),
  (SELECT count(*) FROM books WHERE cover_path IS NOT NULL AND cover_path != '')"
while kill -0 "$runs_pid" 2>/dev/null; do
  IFS='|' read -r got shown done_index drawn < <(sql B "$phases_sql" 2>/dev/null || echo "0|0|0|0")
  t="$(elapsed "$start" "$(now)")"
  [[ -z "$first_verified" && "${got:-0}" -ge 1 ]] && first_verified="$t"
  [[ -z "$verified" && "${got:-0}" -ge "$BOOKS" ]] && verified="$t"
  [[ -z "$first_readable" && "${shown:-0}" -ge 1 ]] && first_readable="$t"
  [[ -z "$readable" && "${shown:-0}" -ge "$BOOKS" ]] && readable="$t"
  [[ -z "$indexed" && "${done_index:-0}" -ge "$BOOKS" ]] && indexed="$t"
  [[ -z "$covered" && "${drawn:-0}" -ge "$BOOKS" ]] && covered="$t"
  sleep 0.1
done
wait "$runs_pid"
down="$(elapsed "$start" "$(now)")"
[[ -n "$readable" ]] || readable="$down"
# The session ends once its background work is idle, the last covers among
# it, often between two looks: what the runs' end holds counts then.
IFS='|' read -r _ _ done_index drawn < <(sql B "$phases_sql")
[[ -z "$indexed" && "${done_index:-0}" -ge "$BOOKS" ]] && indexed="$down"
[[ -z "$covered" && "${drawn:-0}" -ge "$BOOKS" ]] && covered="$down"
down_runs="$(grep -c '^  B run' "$WORK/bench.err" || true)"

rclone_config="$WORK/rclone.conf"
printf '[bench]\ntype = webdav\nurl = %s\nvendor = other\nuser = reader\npass = %s\n' \
  "$server_url" "$(rclone obscure bq-secret)" >"$rclone_config"
start="$(now)"
rclone copy --config "$rclone_config" --transfers 4 "$WORK/books" bench:rclone-copy
rclone_up="$(elapsed "$start" "$(now)")"
start="$(now)"
rclone copy --config "$rclone_config" --transfers 4 bench:rclone-copy "$WORK/rclone-down"
rclone_down="$(elapsed "$start" "$(now)")"

echo "books: $BOOKS x $MIB MiB"
echo "up:   ${up} s in $up_runs runs (rclone copy: ${rclone_up} s); $requests requests," \
  "MKCOL 405: $mkcol_405, PUT 409: $put_409, PUT 412: $put_412"
echo "down: every book readable after ${readable} s, runs over after ${down} s, in $down_runs runs" \
  "(rclone copy: ${rclone_down} s)"
echo "down phases: first file verified ${first_verified:-?} s, every file ${verified:-?} s;" \
  "first book readable ${first_readable:-?} s, every book ${readable} s; every book indexed ${indexed:-?} s;" \
  "every cover drawn ${covered:-?} s"
