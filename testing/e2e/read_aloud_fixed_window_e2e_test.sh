#!/usr/bin/env bash
# Read-aloud of a fixed-layout book without narration, with the system
# voice, in the real program's window, heard through a private PulseAudio
# null sink (recorded from its monitor with parec). The book
# (make_fixed_speech_book.py) is right to left: a picture page alone, then
# a spread of two pages of text (the first on the right), then a page of
# text on the next spread.
# - the fixed-layout book has the Read aloud bar; Play passes over the
#   picture page and turns to the spread, whose right page is read first,
#   then its left page, each sentence highlighted on its page
#   (screenshots);
# - Pause silences it and Play resumes it; the previous passage goes back
#   from the left page to the right one, the next passage on again;
# - after a restart, Play starts at the sentence stored when it paused,
#   and reading turns to the last page and ends there;
# - closing the bar stops the sound.
# The stored sentence is read from the database; screenshots of each step
# are left in ARTIFACTS for a person to look at.
#   read_aloud_fixed_window_e2e_test.sh PROGRAM BQ_INVOKE ARTIFACTS
set -euo pipefail

PROGRAM="$1"
BQ="$2"
ARTIFACTS="$3"
for tool in Xvfb xdotool import convert dbus-run-session dbus-send gnome-keyring-daemon python3 sqlite3 pulseaudio parec pactl; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done
source "$(dirname "$0")/keyring_window_session.sh"
shot() { import -window root "$ARTIFACTS/read-aloud-fixed-$1.png"; }

trap 'cleanup; stop_pulse; kill "$keyring_pid" 2>/dev/null || true' EXIT
source "$(dirname "$0")/private_pulse.sh"
source "$(dirname "$0")/read_aloud_progress.sh"

python3 "$(dirname "$0")/make_fixed_speech_book.py" "$WORK/books"
invoke --wait import_and_process_books "{\"filePaths\":[\"$WORK/books/fixed-speech.epub\"]}" >/dev/null || fail "import"
book=$(sql "SELECT uuid FROM books")
progress() { sql "SELECT coalesce(sentence_mark, '') || '|' || updated_at FROM book_tts_progress WHERE book_uuid = '$book'"; }
mark() { progress | cut -d'|' -f1; }
# The spine's pages in the stored sentence's CFI: page N is /6/(2N).
page_of() { # mark
  case "$1" in
    "epubcfi(/6/2!"*) echo 1 ;;
    "epubcfi(/6/4!"*) echo 2 ;;
    "epubcfi(/6/6!"*) echo 3 ;;
    "epubcfi(/6/8!"*) echo 4 ;;
    *) echo 0 ;;
  esac
}
stored_on_page() { (($(page_of "$(mark)") == $1)); }
# Waits up to SECONDS for the sentence stored to be on PAGE.
reach() { # page seconds
  wait_until "$2" stored_on_page "$1" && return 0
  shot "no-page-$1"
  fail "read-aloud did not reach page $1 (stored: '$(mark)')"
}

# The box of the read-aloud highlight on the screen, as "W H X Y", or
# nothing when none shows: its colour on the white pages.
highlight_box() { # screenshot
  local box
  box=$(convert "$1" -alpha off -fuzz 4% -fill black +opaque '#FFEBBF' -trim -format '%w %h %X %Y' info: 2>/dev/null || true)
  read -r w h _ _ <<<"$box"
  ((${w:-0} * ${h:-0} >= 200)) && echo "$box"
  return 0
}
# Whether the screenshot STEP shows the sentence read highlighted on the
# SIDE half of the window, 900 pixels wide (the spread's halves meet at its
# middle); the box seen is kept in $box.
box=""
highlight_on() { # side step
  local w x
  box=$(highlight_box "$ARTIFACTS/read-aloud-fixed-$2.png")
  [[ -n "$box" ]] || return 1
  read -r w _ x _ <<<"$box"
  if [[ "$1" == right ]]; then ((x >= 450)); else ((x + w <= 450)); fi
}
# Fails unless the sentence read is highlighted on the SIDE half, once the
# page stored is drawn (up to 30 s).
highlighted_on() { # step side
  shot_until "$1" highlight_on "$2" && return 0
  [[ -n "$box" ]] || fail "$1: no sentence is highlighted on the screen"
  fail "$1: the highlight ($box) is not on the $2 page"
}

# The reader's top bar and the read-aloud bar under it: « ‹ ▶ › ».
read_aloud_button() {
  after_input xdotool mousemove 110 21 click 1 || fail "the read-aloud button showed nothing"
  after_input -t 5 xdotool mousemove 700 500 || true
}
bar_button() { xdotool mousemove "$1" 64 click 1; xdotool mousemove 700 500; }
toggle() { bar_button 124; }
previous() { bar_button 92; }
next() { bar_button 156; }
open_book() { # x y of the book's line on the reading home
  open_by xdotool mousemove "$1" "$2" click 1
  after_input -t 5 xdotool mousemove 700 500 || true
}

run_program
open_book 115 556
shot opened
read_aloud_button
shot bar
toggle
# The picture page has nothing to read: reading starts on the spread's
# right page, turned to.
reach 2 15
highlighted_on right-page right
sound=$(heard 0.3 10)
at_least "$sound" 0.3 || fail "${sound}s of sound recorded on the right page"
# Then the left page of the same spread.
reach 3 30
highlighted_on left-page left

# The previous passage: back to the right page's paragraph; the next one
# on to the left page's again.
previous
reach 2 10
highlighted_on previous right
next
reach 3 10
highlighted_on next left

# Pause: silence, and no further; Play resumes.
after_input toggle || fail "the pause showed nothing"
paused_at=$(mark)
quiet=$(recorded 2)
at_least 0.3 "$quiet" || fail "paused: ${quiet}s of sound recorded"
[[ "$(mark)" == "$paused_at" ]] || fail "read-aloud went on from $paused_at while paused"
toggle
sound=$(heard 0.3 10)
at_least "$sound" 0.3 || fail "resumed: ${sound}s of sound recorded"

# Pause again: the sentence stored is where a restart resumes.
after_input toggle || fail "the pause showed nothing"
saved=$(progress)
saved_mark=${saved%%|*}
(($(page_of "$saved_mark") == 3)) || fail "stored at the pause: '$saved_mark'"
stop_program

run_program
# The book is in progress now: the reading home's Continue reading.
open_book 335 237
shot reopened
read_aloud_button
toggle
first=$(first_mark_after "${saved##*|}")
[[ "$first" == "$saved_mark" ]] || fail "after a restart reading started at '$first', not at the stored '$saved_mark'"
highlighted_on resumed-after-restart left
sound=$(heard 0.3 10)
at_least "$sound" 0.3 || fail "after a restart: ${sound}s of sound recorded"
# On past the spread: the page turns to the last page, on the right.
reach 4 30
highlighted_on last-page right

# Closing the bar stops reading.
read_aloud_button
quiet=$(recorded 2)
at_least 0.3 "$quiet" || fail "the bar closed: ${quiet}s of sound recorded"
shot closed
[[ -z "$(highlight_box "$ARTIFACTS/read-aloud-fixed-closed.png")" ]] || fail "a sentence is still highlighted after the bar closed"
echo "read-aloud fixed layout: picture page passed over, spread read right then left, pause, previous and next, restart, last page"
