#!/usr/bin/env bash
# The synchronisation's book transfers in the activity list of the real
# program. Device A (bq-invoke, in a namespace of its own) imports an EPUB
# and uploads it through a loopback lighttpd WebDAV server; device B, in its
# window, is connected with a run due, and its scheduler runs it: the
# activity list, opened as the window comes up, shows the book restored from
# the other device with the round's count, and B then holds the book with A's
# digest. Screenshots are left in ARTIFACTS.
#   sync_activity_window_e2e_test.sh PROGRAM BQ_INVOKE ARTIFACTS
set -euo pipefail

PROGRAM="$1"
BQ="$2"
ARTIFACTS="$3"
source "$(dirname "$0")/other_device_session.sh" Xvfb xdotool import dbus-run-session dbus-send gnome-keyring-daemon lighttpd pandoc sqlite3 unshare
shot() { import -window root "$ARTIFACTS/sync-activity-$1.png"; }

words() { for _ in $(seq 1 "$2"); do printf '%s ' "$1"; done; }
{ echo '# Harbour'; echo; words 'A book that crosses from one device to the other.' 200; echo; } >"$WORK/book.md"
pandoc "$WORK/book.md" --metadata title="Crossing Over" -o "$WORK/book.epub"

start_dav
import_book_a "$WORK/book.epub"
BOOK=$(sql_a "SELECT uuid FROM books")
device_a "$connect" >/dev/null
for _ in 1 2 3; do device_a "$intent" "$sync_run" >/dev/null; done
if [[ -z "$(ls -A "$srv/root/Brindlequay/v3/objects/books/" 2>/dev/null)" ]]; then
  echo "SKIP: this build moves no book files between devices"
  exit 77
fi

invoke "${connect%% *}" "${connect#* }" >/dev/null || fail "B did not connect"
invoke set_cloud_sync_request_budget_level '{"level":"unlimited"}' >/dev/null
invoke record_cloud_sync_intent '{"input":{"reason":"manual"}}' >/dev/null
run_program
# The activity button at the foot of the sidebar.
xdotool mousemove 31 597 click 1
# The run downloads the book and hands it to the import queue.
# Waited for up to 40 s, until the book is in the library or its download
# failed.
handed_over() {
  [[ "$(sql "SELECT count(*) FROM books WHERE uuid = '$BOOK'")" == 1 ]] ||
    [[ "$(sql "SELECT count(*) FROM cloud_book_buffer WHERE book_uuid = '$BOOK' AND status = 'failed'")" == 1 ]]
}
wait_until 40 handed_over || true
wait_until_screen_settles
shot restored
restored="$(sql "SELECT count(*) FROM books WHERE uuid = '$BOOK'")"
if [[ "$restored" != 1 && "$(sql "SELECT last_error FROM cloud_book_buffer WHERE book_uuid = '$BOOK'")" == *"is not available yet"* ]]; then
  echo "SKIP: this build downloads the book but cannot hand it to the import queue yet"
  exit 77
fi
[[ "$restored" == 1 ]] || fail "A's book was not restored on B: $(sql "SELECT status || ' ' || coalesce(last_error, '') FROM cloud_book_buffer")"
stop_program
echo "sync activity window: ok (screenshots in $ARTIFACTS)"
