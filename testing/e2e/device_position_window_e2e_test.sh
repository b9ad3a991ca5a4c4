#!/usr/bin/env bash
# Continuing on one device where another left off, in the real program. Two
# devices hold the same EPUB (imported from one file, so it is one book) and
# share a loopback lighttpd WebDAV server. Device B, the window's, reads the
# first chapter; device A, driven with bq-invoke in a mount namespace of its
# own with its own machine id and keyring, then reads to the third chapter
# and synchronises, and so does B with bq-invoke. In B's window the reading
# home lists the book under the books of other devices; the book opens where
# B left it, the reader offers A's later place, and "Go there" shows the
# third chapter, which B then saves as its own place. Screenshots of each
# step are left in ARTIFACTS.
#   device_position_window_e2e_test.sh PROGRAM BQ_INVOKE ARTIFACTS
set -euo pipefail

PROGRAM="$1"
BQ="$2"
ARTIFACTS="$3"
source "$(dirname "$0")/other_device_session.sh" Xvfb xdotool import dbus-run-session dbus-send gnome-keyring-daemon lighttpd pandoc sqlite3 unshare
shot() { import -window root "$ARTIFACTS/device-position-$1.png"; }

# The book: three chapters, each long enough to fill pages of its own.
words() { for _ in $(seq 1 "$2"); do printf '%s ' "$1"; done; }
{
  echo '# One'; echo; words 'The first chapter stays on this device.' 80; echo; echo
  echo '# Two'; echo; words 'The second chapter is passed over.' 80; echo; echo
  echo '# Three'; echo; words 'The third chapter is where the other device stopped.' 80; echo
} >"$WORK/book.md"
pandoc "$WORK/book.md" --metadata title="Two Devices" -o "$WORK/book.epub"

start_dav
import_book_a "$WORK/book.epub"
BOOK=$(sql_a "SELECT uuid FROM books")
out="$(device_a "$connect" 'list_cloud_sync_devices null')"
uuid_a="$(python3 -c 'import json,sys; print(json.loads(sys.argv[1].splitlines()[1])["current_device_uuid"])' "$out")" ||
  fail "A did not connect: $out"
device_a "rename_cloud_sync_device {\"deviceUuid\":\"$uuid_a\",\"deviceName\":\"Desk A\"}" >/dev/null

# Device B, the window's: the same file, connected in this session's
# keyring, and read first, in the first chapter.
import_book() {
  invoke --wait import_and_process_books "{\"filePaths\":[\"$1\"]}" >/dev/null || fail "import of $1 on B"
}
import_book "$WORK/book.epub"
[[ "$(sql "SELECT uuid FROM books")" == "$BOOK" ]] || fail "B's book is another book"
invoke "${connect%% *}" "${connect#* }" >/dev/null || fail "B did not connect"
invoke record_book_reading_location "{\"bookUuid\":\"$BOOK\",\"location\":{\"cfi\":\"epubcfi(/6/4!/4/2)\",\"href\":null,\"chapter_label\":\"One\",\"percentage\":0.1}}" >/dev/null ||
  fail "B's place was not saved"
# A's place is stamped in a later second than B's (places are stamped by
# the second): the clock past B's stamp.
b_stamped=$(sql "SELECT max(updated_at) FROM book_reading_positions WHERE book_uuid = '$BOOK'")
past_b() { (($(date +%s) > b_stamped)); }
wait_until 5 past_b || fail "the clock did not pass B's stamp ($b_stamped)"
# A reads to the start of the third chapter (the fourth item of the spine).
session="$(device_a "start_book_reading_session {\"bookUuid\":\"$BOOK\"}" | head -1 | tr -d '"')"
device_a "record_book_reading_location {\"bookUuid\":\"$BOOK\",\"location\":{\"cfi\":\"epubcfi(/6/8!/4/2)\",\"href\":null,\"chapter_label\":\"Three\",\"percentage\":0.7}}" \
  "stop_book_reading_session {\"sessionUuid\":\"$session\"}" >/dev/null
[[ "$(sql_a "SELECT last_cfi FROM book_reading_positions WHERE book_uuid = '$BOOK' AND device_uuid = '$uuid_a'")" == "epubcfi(/6/8!/4/2)" ]] ||
  fail "A's position was not kept"
for _ in 1 2 3; do device_a "$intent" "$sync_run" >/dev/null; done

# B synchronises and has A's later place.
for _ in 1 2 3; do invoke --batch - <<<"$intent
$sync_run" >/dev/null; done
[[ "$(sql "SELECT last_cfi FROM book_reading_positions WHERE book_uuid = '$BOOK' AND device_uuid = '$uuid_a'")" == "epubcfi(/6/8!/4/2)" ]] ||
  fail "A's position did not reach B"

run_program
# The reading home: the book under the books of other devices.
xdotool mousemove 31 140 click 1
wait_until_screen_settles
shot home
# The library's first cover, then "Read" in its detail sheet; the pointer
# leaves the sidebar first, so that the Reading tab's tooltip lies over
# nothing.
after_input -t 5 xdotool mousemove 600 600 || true
open_book_at 0
shot offered
# The book opens where B left it, and A's later place is offered: the
# positions are asked before the opening's reading session makes B the
# latest reader.
before="$(sql "SELECT coalesce(last_cfi, '') FROM book_stats WHERE book_uuid = '$BOOK'")"
[[ "$before" == "epubcfi(/6/4"* ]] || fail "the book did not open at B's own place: $before"
# "Go there" in the offer at the top of the page.
xdotool mousemove 568 85 click 1
in_third_chapter() { [[ "$(sql "SELECT coalesce(last_cfi, '') FROM book_stats WHERE book_uuid = '$BOOK'")" == "epubcfi(/6/8"* ]]; }
wait_until 30 in_third_chapter || true
wait_until_screen_settles
shot went-there
after="$(sql "SELECT coalesce(last_cfi, '') FROM book_stats WHERE book_uuid = '$BOOK'")"
[[ "$after" == "epubcfi(/6/8"* ]] || fail "Go there did not show the third chapter (saved place: '$after')"
stop_program
echo "device position window: ok (screenshots in $ARTIFACTS)"
