#!/usr/bin/env bash
# End to end in the real program: an FB2 book whose note reference
# (`<a l:href="#n1" type="note">`) leads into its body of notes, and whose
# text links to a later chapter.
# 1. A click on the reference shows the note in a pop-up over the page: the
#    reading place stays, and the book is neither counted finished nor read
#    to its end. Escape closes it.
# 2. A click on the chapter link goes there; a Back button shows in the
#    bottom bar, and Alt+Left returns to the place left; Alt+Right goes to
#    the chapter again, and the Back button returns from there too; a
#    jump from the contents is gone back from with Alt+Left as well.
# 3. With the note open again, a book handed to the running program (as
#    the desktop's "Open with" does) opens without the pop-up over it.
# Screenshots are left in ARTIFACTS.
#   reader_fb2_notes_window_e2e_test.sh PROGRAM BQ_INVOKE ARTIFACTS
set -euo pipefail

PROGRAM="$1"
BQ="$2"
ARTIFACTS="$3"
for tool in Xvfb xdotool import compare dbus-run-session sqlite3 pandoc python3; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done
WORK="$(mktemp -d)"
SHOT_PREFIX=fb2-notes
source "$(dirname "$0")/window_session.sh"

filler="The tide came in over the quay while the lamps were lit one by one along the harbour wall, and the boats knocked softly against the stones."
chapter() { # ID TITLE [PARAGRAPHS...]
  local id="$1" title="$2" p
  shift 2
  echo "<section id=\"$id\"><title><p>$title</p></title>"
  for p in "$@"; do echo "<p>$p</p>"; done
  for _ in 1 2 3 4 5 6; do echo "<p>$filler</p>"; done
  echo "</section>"
}
{
  cat <<'HEAD'
<?xml version="1.0" encoding="utf-8"?>
<FictionBook xmlns="http://www.gribuser.ru/xml/fictionbook/2.0" xmlns:l="http://www.w3.org/1999/xlink">
<description><title-info><genre>prose</genre><author><first-name>Quay</first-name><last-name>Writer</last-name></author>
<book-title>Noted Harbour</book-title><lang>en</lang></title-info>
<document-info><author><nickname>quay</nickname></author><date>2026</date><id>noted-harbour</id><version>1.0</version></document-info></description>
<body>
HEAD
  chapter ch1 "Chapter One" \
    'Tide <a l:href="#n1" type="note">[1]</a> and more tide.' \
    '<a l:href="#ch3">Onward to the third chapter</a>'
  chapter ch2 "Chapter Two"
  chapter ch3 "Chapter Three" "The third chapter begins where the lamps go out."
  # Chapters after it: the chapter gone to is not the end of the book.
  for n in 4 5 6 7; do chapter "ch$n" "Chapter $n"; done
  cat <<'TAIL'
</body>
<body name="notes"><title><p>Notes</p></title>
<section id="n1"><title><p>1</p></title><p>The harbour master kept the tide tables in a drawer by the door.</p></section>
</body>
</FictionBook>
TAIL
} >"$WORK/noted.fb2"
printf -- '---\ntitle: Second Harbour\n---\n\n# Second\n\nThe second book.\n' >"$WORK/second.md"
pandoc "$WORK/second.md" -t epub3 -o "$WORK/second.epub"

import_book "$WORK/noted.fb2"
book=$(sql "SELECT uuid FROM books LIMIT 1")
[[ -n "$book" ]] || fail "the import added no book"
finished() { sql "SELECT coalesce(finished_at, '') FROM book_stats WHERE book_uuid = '$book'"; }
percentage() { sql "SELECT coalesce(last_percentage, 0) FROM book_stats WHERE book_uuid = '$book'"; }
since_mark=0
mark_since() { since_mark=$(log_lines); }
# Waits for the surface's mark MARK since mark_since.
waited() { wait_for_log "\[timing\] surface:$1" 20 "$since_mark"; }
# Where the reference "[1]" and the chapter link stand on the first page in
# the window's default size (900 x 680).
note_x=100 note_y=192 link_x=180 link_y=220
run_program
open_book_at 0
xdotool mousemove 450 600
wait_until_screen_settles
shot opened
at_start=$(position_of "$book")

# 1. The note in a pop-up; the place and the progress stay.
mark_since
xdotool mousemove "$note_x" "$note_y" click 1
waited note-shown || { shot note-missing; fail "the reference showed no note"; }
xdotool mousemove 450 600
wait_until_screen_settles
shot note
[[ "$(position_of "$book")" == "$at_start" ]] || fail "the note moved the reading place: $(position_of "$book")"
[[ -z "$(finished)" ]] || fail "the note marked the book finished"
mark_since
xdotool key Escape
waited note-closed || fail "Escape left the note open"
# Open again, with the focus in the reader's top bar (its title clicked):
# Escape there closes the note as well.
mark_since
xdotool mousemove "$note_x" "$note_y" click 1
waited note-shown || fail "the reference showed no note again"
after_input -t 5 xdotool mousemove 300 10 || true
after_input -t 5 xdotool mousemove 300 21 || true
xdotool click 1
mark_since
xdotool key Escape
waited note-closed || { shot note-left-open; fail "Escape in the top bar left the note open"; }

# 2. The chapter link, then back and forward.
xdotool mousemove "$link_x" "$link_y" click 1
wait_until 30 moved_from "$book" "$at_start" || fail "the chapter link went nowhere"
at_chapter=$(position_of "$book")
xdotool mousemove 450 600
wait_until_screen_settles
shot chapter
xdotool key alt+Left
wait_until 30 moved_from "$book" "$at_chapter" || fail "Alt+Left did not go back"
[[ "$(position_of "$book")" == "$at_start" ]] || fail "Alt+Left went to $(position_of "$book"), not $at_start"
wait_until_screen_settles
shot back
xdotool key alt+Right
wait_until 30 moved_from "$book" "$at_start" || fail "Alt+Right did not go forward"
[[ "$(position_of "$book")" == "$at_chapter" ]] || fail "Alt+Right went to $(position_of "$book"), not $at_chapter"
wait_until_screen_settles
shot forward
# The Back button at the start of the bottom bar.
xdotool mousemove 50 658
wait_until_screen_settles
shot back-button
xdotool click 1
wait_until 30 moved_from "$book" "$at_chapter" || { shot no-back-button; fail "the Back button did not go back"; }
[[ "$(position_of "$book")" == "$at_start" ]] || fail "the Back button went to $(position_of "$book"), not $at_start"
[[ -z "$(finished)" ]] || fail "the book was marked finished"
awk -v p="$(percentage)" 'BEGIN { exit !(p < 0.5) }' || fail "the book was counted read to $(percentage)"

# A jump from the contents keeps the place left as well.
xdotool key F9
wait_until_screen_settles
xdotool key Down Down Return
wait_until 30 moved_from "$book" "$at_start" || { shot no-contents-jump; fail "the contents went nowhere"; }
[[ "$(position_of "$book")" == "$at_chapter" ]] || fail "the contents went to $(position_of "$book"), not $at_chapter"
wait_until_screen_settles
xdotool key alt+Left
wait_until 30 moved_from "$book" "$at_chapter" || fail "Alt+Left did not go back from the contents' jump"
[[ "$(position_of "$book")" == "$at_start" ]] || fail "Alt+Left went to $(position_of "$book") from the contents' jump, not $at_start"

# 3. The note open, another book handed to the running program.
xdotool mousemove 450 600
wait_until_screen_settles
mark_since
xdotool mousemove "$note_x" "$note_y" click 1
waited note-shown || fail "the reference showed no note again"
mark_since
program_pid=$(pgrep -s "$app_pid" -x brindlequay | head -1)
bus=$(tr '\0' '\n' <"/proc/$program_pid/environ" | grep '^DBUS_SESSION_BUS_ADDRESS=')
env "$bus" "$PROGRAM" "$WORK/second.epub" >>"$WORK/window.log" 2>&1 </dev/null
waited landed || fail "the second book did not open"
log_has "\[timing\] surface:note-closed" "$since_mark" || fail "the note's pop-up stayed over the next book"
xdotool mousemove 450 600
wait_until_screen_settles
shot second
stop_program
echo "PASS"
