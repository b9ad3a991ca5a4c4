#!/usr/bin/env bash
# Online catalogues in the real program when things go wrong, against a
# static catalogue served by python3 -m http.server on loopback:
# - an Atom feed's two facet groups shown under their titles, the active
#   facet of each marked (screenshot);
# - a download that is no book: its import fails, nothing of it stays in
#   src/incoming and no import record names it, and the entry says so
#   (screenshot) instead of "In library";
# - "Next" at the bottom of a long page whose next page is missing: the
#   error shows beside the page buttons, where the click was (screenshot).
# Screenshots are left in ARTIFACTS for a person to look at.
#   catalog_failures_window_e2e_test.sh PROGRAM BQ_INVOKE ARTIFACTS
set -euo pipefail

PROGRAM="$1"
BQ="$2"
ARTIFACTS="$3"
for tool in Xvfb xdotool import dbus-run-session dbus-send gnome-keyring-daemon sqlite3 python3; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done
source "$(dirname "$0")/keyring_window_session.sh"
shot() { import -window root "$ARTIFACTS/catalog-failures-$1.png"; }
await() { wait_until 30 "$@"; }

cat_dir="$WORK/catalog"
mkdir -p "$cat_dir/books"
echo "this is no book" >"$cat_dir/books/broken.epub"
python3 - "$cat_dir/opds.xml" <<'PY'
import sys
facet = '<link rel="http://opds-spec.org/facet" href="/opds.xml?{q}" title="{t}" opds:facetGroup="{g}"{a}/>'
links = "".join(facet.format(q=q, t=t, g=g, a=' opds:activeFacet="true"' if active else "")
                for g, q, t, active in [("Language", "l=en", "English", True), ("Language", "l=fr", "French", False),
                                        ("Sort", "s=title", "Title", False), ("Sort", "s=new", "Newest", True)])
entries = ['<entry><id>urn:quay:broken</id><title>The Broken Chart</title><author><name>Nobody</name></author>'
           '<updated>2024-01-01T00:00:00Z</updated>'
           '<link rel="http://opds-spec.org/acquisition" href="/books/broken.epub" type="application/epub+zip"/></entry>']
for n in range(1, 25):
    entries.append(f'<entry><id>urn:quay:note:{n}</id><title>Harbour note {n}</title>'
                   f'<updated>2024-01-01T00:00:00Z</updated><summary>A note about the harbour, number {n}.</summary></entry>')
open(sys.argv[1], "w").write(
    '<?xml version="1.0" encoding="utf-8"?><feed xmlns="http://www.w3.org/2005/Atom" '
    'xmlns:opds="http://opds-spec.org/2010/catalog"><id>urn:quay</id><title>Quay shelf</title>'
    '<updated>2024-01-01T00:00:00Z</updated>' + links +
    '<link rel="next" href="/missing.xml" type="application/atom+xml;profile=opds-catalog"/>' +
    "".join(entries) + '</feed>')
PY
PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
python3 -m http.server "$PORT" --bind 127.0.0.1 --directory "$cat_dir" >"$WORK/catalog.log" 2>&1 &
server_pid=$!
wait_until 10 port_listens "$PORT" || true
served() { grep -q "\"GET $1 HTTP/1.1\" $2" "$WORK/catalog.log"; }
field() { wait_until_screen_settles; xdotool mousemove "$1" "$2" click 1 key ctrl+a BackSpace type --delay 15 "$3"; }

# Settings → Online catalogues: add the catalogue (as catalog_window_e2e does).
run_program
after_input xdotool key ctrl+comma || fail "Ctrl+, showed no settings"
press 75 429
press 343 176
field 590 202 "Quay shelf"
field 590 263 "http://127.0.0.1:$PORT/opds.xml"
wait_until_screen_settles
xdotool mousemove 797 433 click 1
source_rows() { [[ "$(sql 'SELECT count(*) FROM online_library_sources')" == 1 ]]; }
await source_rows || fail "the catalogue was not saved"
wait_until_screen_settles
after_input xdotool key Escape || fail "Escape did not close the settings"

# Library → Catalogues: the facet groups.
xdotool mousemove 31 190 click 1
wait_until_screen_settles
press 190 34
xdotool mousemove 229 107 click 1
await served /opds.xml 200 || true
wait_until_screen_settles
shot facets

# Download the entry that is no book: the import fails and leaves nothing.
xdotool mousemove "${DOWNLOAD_X:-252}" "${DOWNLOAD_Y:-330}" click 1
await served /books/broken.epub 200 || fail "the download was not asked for"
failed_job() { [[ "$(sql "SELECT count(*) FROM book_import_jobs WHERE status = 'failed'")" == 1 ]]; }
await failed_job || fail "the import did not fail"
staging_gone() { (($(find "$DATA/src/incoming" -maxdepth 1 -name 'online-library-*' 2>/dev/null | wc -l) == 0)); }
await staging_gone || true
staged=$(find "$DATA/src/incoming" -maxdepth 1 -name 'online-library-*' 2>/dev/null | wc -l)
((staged == 0)) || fail "$staged catalogue download(s) left in src/incoming"
[[ "$(sql 'SELECT count(*) FROM online_library_imports')" == 0 ]] || fail "an import record names the book that failed"
shot import-failed

# The bottom of the long page, and Next, whose page is missing.
for _ in $(seq 150); do xdotool mousemove 500 500 click 5; done
wait_until_screen_settles
shot bottom
xdotool mousemove "${NEXT_X:-118}" "${NEXT_Y:-628}" click 1
await served /missing.xml 404 || fail "Next did not ask for the next page"
wait_until_screen_settles
shot next-failed
stop_program
echo "catalog failures window: ok (screenshots in $ARTIFACTS)"
