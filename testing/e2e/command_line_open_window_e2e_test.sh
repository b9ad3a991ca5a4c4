#!/usr/bin/env bash
# End to end in the real program, started with book paths on its command
# line (the back end imports them, not the library page):
# 1. a book new to the library opens in the reader, the library page is
#    handed nothing, and back in the library the grid shows the book;
# 2. started again with the same book, turned on meanwhile, it is not
#    imported twice and opens at the place it was left; Ctrl+, there shows
#    the settings (the library page loads for them) and Escape the book;
# 3. two new books: both are imported, the first opens;
# 4. a path the import refuses (no such file) and 5. a file that is no book
#    (its import job fails): nothing opens, the library comes to the front
#    to show why (the refused paths go to the library page, which reports
#    the refusal; the failed job's cause is sent to the library page, which
#    says it naming the file, and the job is in its activity list);
# 6. a PDF: the back end's native drawing of its first page stands over
#    the reader from the window's first frames until the reader page shows
#    its own image of the page; the reader opens it without starting any
#    worker, shows that image until the book's page (the back end's
#    drawing with its text layer) takes its place, then none: a page gone
#    to (the last, with End) is shown and its place saved; a later start's
#    book opens in the same reader, and the library page is not loaded
#    until the library is asked for (the tray's import item), the reader
#    holding the background duties (maintenance, tray, sync pacing) until
#    then; started again, left at its last page, the native page shown is
#    that page, never the first; 7. a file named as a PDF that is none: no
#    native page is shown, and the library comes to the front as for any
#    failed import.
# Screenshots are left in ARTIFACTS.
#   command_line_open_window_e2e_test.sh PROGRAM BQ_INVOKE ARTIFACTS
set -euo pipefail

PROGRAM="$1"
BQ="$2"
ARTIFACTS="$3"
for tool in Xvfb xdotool import dbus-run-session gdbus sqlite3 python3 pandoc groff ps2pdf pdfinfo; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done
WORK="$(mktemp -d)"
SHOT_PREFIX=command-line
source "$(dirname "$0")/window_session.sh"

books="$WORK/books"
mkdir -p "$books"
for name in first second third; do
  python3 - "$books/$name.md" "$name" <<'PY'
import random, sys
random.seed(sys.argv[2])
words = [''.join(random.choice('abcdefghiklmnoprstuw') for _ in range(random.randint(2, 8))) for _ in range(500)]
title = {'first': 'Harbour First', 'second': 'Harbour Second', 'third': 'Harbour Third'}[sys.argv[2]]
with open(sys.argv[1], 'w') as out:
    out.write(f'---\ntitle: {title}\nauthor: Quay Writer\n---\n\n')
    for chapter in range(3):
        out.write(f'# Chapter {chapter + 1}\n\n')
        for _ in range(40):
            out.write(' '.join(random.choice(words) for _ in range(120)) + '.\n\n')
PY
  pandoc "$books/$name.md" -o "$books/$name.epub"
done
printf 'These bytes are no book.\n' >"$books/broken.epub"
printf 'These bytes are no book.\n' >"$books/broken.pdf"
bash "$(dirname "$0")/make_printed_pdf.sh" "$books/printed.pdf" "Harbour Printed" 7 12

uuid_of() { sql "SELECT uuid FROM books WHERE title = '$1'"; }
# The log of the run started last.
log_from=0
start_with() {
  log_from=$(wc -l <"$WORK/window.log" 2>/dev/null || echo 0)
  run_program "$@"
}
run_log() { tail -n +$((log_from + 1)) "$WORK/window.log"; }
# grep reads the whole log: one that stops at the first match would end the
# reader of a long log with SIGPIPE, which pipefail counts as no match.
logged() { grep -q -- "$1" < <(run_log); }
# The window's title names a book only while the reader shows one.
window_title() { xdotool search --onlyvisible --class "" getwindowname %@ 2>/dev/null | grep -v '^$' | head -1; }
expect_library_in_front() {
  local name="$1"
  logged "library put in front: no command-line book to open" || fail "$name: the library was not put in front"
  ! logged "sent to the reader" || fail "$name: a book was sent to the reader"
  local title
  title=$(window_title)
  [[ -z "$(sql "SELECT uuid FROM books WHERE title = '${title//\'/\'\'}'")" ]] ||
    fail "$name: the window shows the book '$title'"
}

# 1. A new book.
start_with "$books/first.epub"
first=$(reading)
shot "new-book"
[[ -n "$first" && "$first" == "$(uuid_of 'Harbour First')" ]] ||
  fail "new book: the reader shows '$first', not Harbour First"
logged "command-line book $first sent to the reader" || fail "new book: not sent by the back end"
! logged "handed to the library page" || fail "new book: the library page was handed the path too"
left=$(turn_until_moved "$first" Right "" 2)
[[ -n "${left%% *}" ]] || fail "new book: no place saved after turning"
back_to_library
shot "new-book-library"
# The grid's first cover is the book the back end imported.
open_book_at 0
[[ "$(reading)" == "$first" ]] || fail "new book: the library grid does not show it"
left=$(position_of "$first")
stop_program

# 2. The same book again: not imported twice, opened where it was left.
start_with "$books/first.epub"
[[ "$(reading)" == "$first" ]] || fail "again: the reader does not show Harbour First"
wait_until_screen_settles
shot "again"
again=$(position_of "$first")
[[ "${again%% *}" == "${left%% *}" ]] || fail "again: opened at '$again', left at '$left'"
[[ "$(sql 'SELECT count(*) FROM books')" == 1 ]] || fail "again: $(sql 'SELECT count(*) FROM books') books"
! logged "handed to the library page" || fail "again: the library page was handed the path"
# Ctrl+, shows the settings, which the library page holds: it loads for
# them (they did nothing while it was not loaded); Escape gives the book
# back.
xdotool mousemove 450 340
after_input xdotool key ctrl+comma || { shot "again-no-settings"; fail "again: Ctrl+, showed no settings"; }
shot "again-settings"
logged "page of main loaded: it was asked for" || fail "again: the library page did not load for the settings"
after_input xdotool key Escape || fail "again: Escape did not close the settings"
[[ "$(reading)" == "$first" ]] || fail "again: the reader did not come back after the settings"
stop_program

# 3. Two new books: the first opens, both are imported.
start_with "$books/second.epub" "$books/third.epub"
second=$(reading)
shot "two-books"
[[ -n "$second" && "$second" == "$(uuid_of 'Harbour Second')" ]] ||
  fail "two books: the reader shows '$second', not Harbour Second"
third_imported() { [[ -n "$(uuid_of 'Harbour Third')" ]]; }
wait_until 30 third_imported || true
[[ -n "$(uuid_of 'Harbour Third')" ]] || fail "two books: the second path was not imported"
stop_program

# 4. A path the import refuses.
start_with "$books/missing.epub"
wait_until 30 logged "command-line import refused" || true
wait_until_screen_settles
shot "refused"
logged "command-line import refused" || fail "refused: no refusal logged"
logged "book paths handed to the library page count=1" || fail "refused: the library page was not handed the path"
expect_library_in_front refused
stop_program

# 5. A file that is no book: its job fails.
start_with "$books/broken.epub"
wait_for_sql "SELECT count(*) > 0 FROM book_import_jobs WHERE status = 'failed'" 1 30 || true
wait_until_screen_settles
shot "failed"
[[ -n "$(sql "SELECT 1 FROM book_import_jobs WHERE status = 'failed'")" ]] || fail "failed: no failed import job"
logged "command-line book $books/broken.epub not imported: invalid_archive" || fail "failed: its cause was not handed to the library page"
expect_library_in_front failed
! logged "handed to the library page" || fail "failed: the library page was handed the path"
stop_program

# 6. A PDF, with the pages' timing marks in the log: the back end reads and
# draws it, so no worker is started for it.
BRINDLEQUAY_LOG=debug start_with "$books/printed.pdf"
printed=$(reading)
shot "pdf"
[[ -n "$printed" ]] || fail "pdf: the reader does not show the PDF"
logged "command-line book $printed sent to the reader" || fail "pdf: not sent by the back end"
wait_until 30 logged "\[timing\] reader:first-page" || true
workers=$(run_log | grep -c '\[timing\] pdf:worker-handshake' || true)
[[ "$workers" == 0 ]] || fail "pdf: $workers workers started for the PDF, not none"
# The book's page, with its text layer, was shown once; the first paint
# after it is the reader's first page, which takes the reader's image of
# the page away.
marks() { run_log | grep -o '\[timing\] \(pdf:first-[a-z-]*\|reader:page-image-shown\|reader:first-page\)' | sed 's/.* //' | tr '\n' ' '; }
opened=$(marks)
[[ "$(grep -o 'pdf:first-shown' <<<"$opened" | wc -l)" == 1 ]] || fail "pdf: the book's page was not shown once ('$opened')"
[[ "$opened" == *pdf:first-text-layer*pdf:first-shown*reader:first-page* ]] ||
  fail "pdf: the page with its text layer did not come before the reader's first page ('$opened')"
[[ "$opened" == *reader:page-image-shown*reader:first-page* ]] ||
  fail "pdf: the reader's image of the page did not come before its first page ('$opened')"
# The native first page came before the reader page's image of it, and
# went (once) when that image was shown.
native_marks() { run_log | grep -o 'native page [a-z ]*\|\[timing\] reader:page-image-[a-z]*' | sed 's/\[timing\] reader://' | tr '\n' '|'; }
native=$(native_marks)
[[ "$native" == "native page shown|page-image-drawn|page-image-shown|native page dropped|" ]] ||
  fail "pdf: the native first page and the reader's image came as '$native'"
# The page index a saved place names.
page_index() {
  case "$1" in
    pdf-page:*) echo "${1#pdf-page:}" ;;
    "epubcfi(/6/"*)
      local step=${1#epubcfi(/6/}
      echo $((${step%%[!0-9]*} / 2 - 1))
      ;;
  esac
}
# End goes to the last page, whose place is saved, and that page is what
# the window shows: no image of the first page stays over it. (The middle
# of the page, clear of the bars.)
middle=(180 120 540 480)
wait_until_screen_settles
shot "pdf-opened"
last_page=$(($(pdfinfo "$books/printed.pdf" | sed -n 's/^Pages: *//p') - 1))
xdotool mousemove 450 340
xdotool key End
at_last_page() { local place; place=$(position_of "$printed"); [[ "$(page_index "${place%% *}")" == "$last_page" ]]; }
wait_until 10 at_last_page || true
wait_until_screen_settles
shot "pdf-last"
place=$(position_of "$printed")
[[ "$(page_index "${place%% *}")" == "$last_page" ]] || fail "pdf: End did not go to the last page ($last_page): saved at '$place'"
[[ "$place" != *" 0" ]] || fail "pdf: the last page saved no progress ('$place')"
pages=$(python3 "$(dirname "$0")/page_shots.py" steady "${middle[@]}" "$ARTIFACTS/$SHOT_PREFIX-pdf-opened.png" "$ARTIFACTS/$SHOT_PREFIX-pdf-last.png")
[[ "$pages" == '{"first": 0, "changed": [1],'* ]] ||
  fail "pdf: the window did not show another page after End (${pages:0:40}...)"
# The library page is not loaded while the reader shows the book, however
# long it is read; back in the library it loads, and lists the book.
# (Looked for as long as the library page takes to load when it is shown.)
since=$(log_lines)
wait_for_log "page of main loaded|main window shown reason=frontend-ready" 5 "$since" || true
logged "page of main loaded" && fail "pdf: the library page loaded behind the reader"
logged "main window shown reason=frontend-ready" && fail "pdf: the library page ran behind the reader"
# Meanwhile the reader holds the process's background duties, once: the
# start-up search maintenance, the tray icon, and the pacing of sync.
count() { run_log | grep -c -- "$1" || true; }
[[ "$(count "the reader page holds the background duties")" == 1 ]] || fail "pdf: the reader did not take the background duties once"
[[ "$(count "Startup search maintenance started")" == 1 ]] || fail "pdf: the start-up search maintenance did not run once"
[[ "$(count "tray brindlequay put up by the reader page")" == 1 ]] || fail "pdf: no tray icon while the library page is not loaded"
logged "\[sync\] next action" || fail "pdf: the reader's scheduler never asked what is next"
# A later start's book (the desktop's double click) opens in this reader,
# still without the library page.
program_pid=$(pgrep -s "$app_pid" -x brindlequay | head -1)
bus=$(tr '\0' '\n' <"/proc/$program_pid/environ" | grep '^DBUS_SESSION_BUS_ADDRESS=')
env "$bus" "$PROGRAM" "$books/second.epub" >>"$WORK/window.log" 2>&1 </dev/null
titled_second() { [[ "$(window_title)" == "Harbour Second" ]]; }
wait_until 20 titled_second || true
shot "pdf-later-start"
[[ "$(reading)" == "$second" ]] || fail "pdf: a later start's book did not open in the reader"
logged "page of main loaded" && fail "pdf: a later start loaded the library page"
# The tray icon is up on the session bus, where the desktop's panel finds
# it, with the reader's menu. Its import item puts the library in front: its
# page loads now, takes the duties over from the reader (still open behind
# it) and asks for the books to import.
on_bus() { env "$bus" gdbus call --session "$@"; }
connection=$(on_bus --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus --method org.freedesktop.DBus.ListNames |
  grep -o "':[0-9.]*'" | tr -d "'" | while read -r name; do
    on_bus --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
      --method org.freedesktop.DBus.GetConnectionUnixProcessID "$name" 2>/dev/null | grep -q "uint32 $program_pid," &&
      echo "$name"
  done | head -1 || true)
tray_menu() { on_bus --dest "$connection" --object-path /org/ayatana/NotificationItem/brindlequay/Menu "$@"; }
import_item=$({ tray_menu --method com.canonical.dbusmenu.GetLayout -- 0 -1 '[]' 2>/dev/null || true; } |
  python3 -c 'import re, sys; print(" ".join(re.findall(r"\((\d+), \{[^}]*.label.: <.Import books", sys.stdin.read())))')
[[ "$import_item" =~ ^[0-9]+$ ]] || fail "pdf: no tray icon with its import item on the session bus"
tray_menu --method com.canonical.dbusmenu.Event -- "$import_item" clicked '<0>' 0 >/dev/null
chooser_shown() { xdotool search --name "Import books" >/dev/null 2>&1; }
wait_until 20 chooser_shown || true
shot "pdf-tray-import"
logged "page of main loaded: it was asked for" || fail "pdf: the library page did not load for the tray's import"
xdotool search --name "Import books" >/dev/null 2>&1 || fail "pdf: the tray's import did not ask for books"
logged "the reader page hands the background duties over" || fail "pdf: the reader kept the background duties"
logged "the main page holds the background duties" || fail "pdf: the library page did not take the background duties"
# Cancelled: nothing is imported, the library stays in front.
chooser=$(xdotool search --name "Import books" | head -1)
xdotool windowfocus "$chooser"
chooser_focused() { [[ "$(xdotool getwindowfocus 2>/dev/null)" == "$chooser" ]]; }
wait_until 5 chooser_focused || true
xdotool key Escape
chooser_gone() { ! chooser_shown; }
wait_until 10 chooser_gone || true
wait_until_screen_settles
shot "pdf-library"
# The tray carries the library's menu (no second icon); the maintenance ran
# once.
logged "tray brindlequay menu given by the main page" || fail "pdf: the tray did not take the library's menu"
[[ "$(count "tray brindlequay put up")" == 1 ]] || fail "pdf: a second tray icon was put up"
[[ "$(count "Startup search maintenance started")" == 1 ]] || fail "pdf: the start-up search maintenance ran again"
# The grid lists the PDF among the books read before.
found=""
for position in 0 1 2 3; do
  open_book_at "$position"
  [[ "$(reading)" == "$printed" ]] && { found=1; break; }
  back_to_library
done
[[ -n "$found" ]] || fail "pdf: the library grid does not show it"
stop_program

# Started again, left at the last page: the native page drawn is that page
# (the first is never shown), and it stands until the reader page shows its
# own image of it.
saved=$(position_of "$printed")
place=${saved%% *}
last=$(page_index "$place")
[[ -n "$last" ]] || fail "pdf again: the saved place '$place' names no page"
((last > 0)) || fail "pdf again: left at page index $last, not the last page"
BRINDLEQUAY_LOG=debug start_with "$books/printed.pdf"
[[ "$(reading)" == "$printed" ]] || fail "pdf again: the reader does not show the PDF"
wait_until 30 logged "\[timing\] reader:first-page" || true
shot "pdf-again"
shown=$(run_log | sed -n 's/.*native page shown: page index \([0-9]*\).*/\1/p' | tr '\n' ' ')
[[ "$shown" == "$last " ]] || fail "pdf again: native pages shown '$shown', not the saved page $last"
native=$(native_marks)
[[ "$native" == "native page shown|page-image-drawn|page-image-shown|native page dropped|" ]] ||
  fail "pdf again: the native page and the reader's image came as '$native'"
[[ "$(position_of "$printed")" == "$saved" ]] || fail "pdf again: opened at '$(position_of "$printed")', left at '$saved'"
stop_program

# 7. A file named as a PDF that is none: the reader was told a PDF was
# coming, the import fails, and the library shows why.
books_before=$(sql 'SELECT count(*) FROM books')
start_with "$books/broken.pdf"
wait_until 30 logged "library put in front" || true
shot "failed-pdf"
logged "native page not drawn" || fail "failed pdf: no failed native drawing logged"
! logged "native page shown" || fail "failed pdf: a native page was shown"
[[ "$(sql 'SELECT count(*) FROM books')" == "$books_before" ]] || fail "failed pdf: it was added to the library"
logged "command-line book $books/broken.pdf not imported: [a-z_]" || fail "failed pdf: its cause was not handed to the library page"
expect_library_in_front "failed pdf"
stop_program

echo "command-line open e2e: ok"
