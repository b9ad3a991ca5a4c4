#!/usr/bin/env bash
# A narrated book (EPUB media overlays) read aloud by its own recording in
# the real program's window, heard through a private PulseAudio null sink
# (recorded from its monitor with parec). The speech voice is pointed at a
# service that does not exist, so every sound heard is the book's.
# SHAPE "reflowable" (make_narrated_books.py's narrated.epub):
# - Play sounds the recording, and the phrase read wears the book's active
#   class (painted magenta by its style sheet: found in the screenshot);
# - the narration turns the page to the phrases after the chapter's tall
#   gap, still highlighted;
# - the bar fits the window: nothing past its edge, its close button
#   inside it, and its Skip box kept as the setting;
# - Pause silences it, Play resumes it;
# - it goes on into the second chapter, its other audio file;
# - after a restart, Play starts at the phrase stored when it paused.
# SHAPE "fixed" (narrated-fxl.epub): the fixed-layout book has the Read
# aloud bar; its XHTML page and then its SVG page (text elements filled
# magenta) are read, the page turning between them; Pause just as the SVG
# page's own file starts silences it and Play resumes it.
# SHAPE "unplayable" (narrated-unplayable.epub): chapter one's audio file is
# not audio; Play passes its phrases over and reads chapter two's, heard and
# highlighted, and the narration does not end with its error.
# SHAPE "headings" (narrated-headings.epub): while a heading is read, an
# h1 read itself and an h2 inside the header read, the highlight ends above
# the first line of the paragraph after it, which is read next.
# Screenshots of each step are left in ARTIFACTS for a person to look at.
#   narration_window_e2e_test.sh PROGRAM BQ_INVOKE ARTIFACTS [SHAPE]
set -euo pipefail

PROGRAM="$1"
BQ="$2"
ARTIFACTS="$3"
SHAPE="${4:-reflowable}"
for tool in Xvfb xdotool import convert compare dbus-run-session dbus-send gnome-keyring-daemon python3 sqlite3 pulseaudio parec pactl espeak-ng lame; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done
source "$(dirname "$0")/keyring_window_session.sh"
shot() { import -window root "$ARTIFACTS/narration-$SHAPE-$1.png"; }

trap 'cleanup; stop_pulse; kill "$keyring_pid" 2>/dev/null || true' EXIT
source "$(dirname "$0")/private_pulse.sh"
source "$(dirname "$0")/read_aloud_progress.sh"
# The program logs each step of the narration (with the page's console):
# a failure shows the steps taken before the log's last lines.
export BRINDLEQUAY_LOG=debug
fail() {
  echo "FAIL: $*" >&2
  grep -F '[narration]' "$WORK/window.log" | tail -25 >&2 || true
  tail -15 "$WORK/window.log" >&2 2>/dev/null || true
  exit 1
}

# The box of the magenta the books paint on the phrase read, as "W H X Y",
# or nothing when the screen shows none.
magenta() { # screenshot
  local box
  box=$(convert "$1" -alpha off -fuzz 10% -fill black +opaque '#FF00FF' -trim -format '%w %h %X %Y' info: 2>/dev/null || true)
  read -r w h _ _ <<<"$box"
  ((${w:-0} * ${h:-0} >= 60)) && echo "$box"
  return 0
}

python3 "$(dirname "$0")/../epub/make_narrated_books.py" "$WORK/books" >"$WORK/clips.json"
case "$SHAPE" in
  fixed) file="$WORK/books/narrated-fxl.epub" ;;
  unplayable) file="$WORK/books/narrated-unplayable.epub" ;;
  headings) file="$WORK/books/narrated-headings.epub" ;;
  *) file="$WORK/books/narrated.epub" ;;
esac
invoke --wait import_and_process_books "{\"filePaths\":[\"$file\"]}" >/dev/null || fail "import"
book=$(sql "SELECT uuid FROM books")
set_setting() { invoke update_setting "{\"key\":\"$1\",\"value\":\"$2\"}" >/dev/null || fail "set $1"; }
# A speech voice that can make no sound: nothing heard is the speech voice.
set_setting tts.provider custom
set_setting tts.base_url "http://127.0.0.1:9/v1"
progress() { sql "SELECT coalesce(sentence_mark, '') || '|' || updated_at FROM book_tts_progress WHERE book_uuid = '$book'"; }
mark() { progress | cut -d'|' -f1; }
# The phrases in reading order, as stored: "narration:" and the element.
if [[ "$SHAPE" == fixed ]]; then
  order=(page1.xhtml#f1 page1.xhtml#f2 page2.svg#g1 page2.svg#g2)
elif [[ "$SHAPE" == headings ]]; then
  order=(ch1.xhtml#h1 ch1.xhtml#p1 ch1.xhtml#h2 ch1.xhtml#p2)
else
  order=(ch1.xhtml#h1 ch1.xhtml#s1 ch1.xhtml#s2 ch1.xhtml#pg2 ch1.xhtml#s3 ch1.xhtml#s4
    ch2.xhtml#h2 ch2.xhtml#s5 ch2.xhtml#c1 ch2.xhtml#c2 ch2.xhtml#s6)
fi
position() { # mark
  local i
  for i in "${!order[@]}"; do [[ "$1" == "narration:OEBPS/${order[$i]}" ]] && echo "$i" && return; done
  echo -1
}
# Whether the stored sentence is at position N of the order or later.
stored_at_least() { (($(position "$(mark)") >= $1)); }
# Waits up to SECONDS for the narration to reach PHRASE (or a later one).
reach() { # phrase seconds
  local want
  want=$(position "narration:OEBPS/$1")
  wait_until "$2" stored_at_least "$want" && return 0
  fail "the narration did not reach $1 (stored: '$(mark)')"
}

read_aloud_button() {
  after_input xdotool mousemove 110 21 click 1 || fail "the read-aloud button showed nothing"
  after_input -t 5 xdotool mousemove 700 400 || true
}
toggle() { xdotool mousemove 124 64 click 1; xdotool mousemove 700 400; }
# The play button pressed to pause, and the bar showing it paused.
pause() { after_input toggle || fail "the pause showed nothing"; }
open_book() { # x y of the book's line on the reading home
  open_by xdotool mousemove "$1" "$2" click 1
  after_input -t 5 xdotool mousemove 450 400 || true
}
# The box of the phrase highlighted on the screen, once it is drawn there
# (up to 10 s after its mark was stored).
highlighted() { # step
  local box
  for _ in $(seq 20); do
    shot "$1"
    box=$(magenta "$ARTIFACTS/narration-$SHAPE-$1.png")
    [[ -n "$box" ]] && break
    sleep 0.5
  done
  [[ -n "$box" ]] || fail "$1: no phrase is highlighted on the screen"
  echo "$box"
}

# The bar at the window's size (900x680) holds every control: nothing of
# it runs past its right edge at x 884 (the strip to the window's edge
# shows no ink), and its close button is shown inside it and closes it.
# Its Skip box, clicked, is kept as the setting, and clicked again undone.
dark_in() { # screenshot W H X Y: how many dark pixels the box holds
  convert "$1" -crop "$2x$3+$4+$5" +repage -colorspace gray -threshold 50% -negate -format '%[fx:round(mean*w*h)]' info:
}
setting() { sql "SELECT value FROM settings WHERE key = '$1'"; }
bar_fits() { # screenshot
  local past close w h x y
  past=$(dark_in "$1" 14 86 886 44)
  ((past == 0)) || fail "the read-aloud bar runs past the window's edge ($past dark pixels right of it)"
  close=$(convert "$1" -crop 70x86+810+44 +repage -colorspace gray -threshold 50% -negate -trim -format '%w %h %X %Y' info:)
  read -r w h x y <<<"$close"
  ((w >= 6 && w <= 14 && h >= 6 && h <= 14)) || fail "no close button at the bar's end (ink there: $close)"
  after_input xdotool mousemove $((810 + ${x#+} + w / 2)) $((44 + ${y#+} + h / 2)) click 1 || fail "the bar's close button showed nothing"
  xdotool mousemove 700 400
  shot bar-closed
  (($(dark_in "$ARTIFACTS/narration-$SHAPE-bar-closed.png" 40 30 104 50) == 0)) || fail "the bar's close button did not close it"
  read_aloud_button
  xdotool mousemove 37 100 click 1
  wait_for_sql "SELECT value FROM settings WHERE key = 'tts.skip_extras'" 1 30 || true
  [[ "$(setting tts.skip_extras)" == 1 ]] || fail "the bar's Skip box was not kept as the setting (stored: '$(setting tts.skip_extras)')"
  xdotool mousemove 37 100 click 1
  wait_for_sql "SELECT value FROM settings WHERE key = 'tts.skip_extras'" 0 30 || true
  [[ "$(setting tts.skip_extras)" == 0 ]] || fail "the bar's Skip box, cleared, was not kept as the setting"
  xdotool mousemove 700 400
}

run_program
open_book 115 556

if [[ "$SHAPE" == fixed ]]; then
  read_aloud_button
  shot bar
  toggle
  reach page1.xhtml#f1 10
  first=$(highlighted page1)
  sound=$(heard 0.3 10)
  at_least "$sound" 0.3 || fail "fixed layout: ${sound}s of sound recorded"
  # On to the SVG page, its own audio file: Pause right after the page
  # turns, as the new file starts, then Play.
  reach page2.svg#g1 15
  pause
  paused_at=$(mark)
  quiet=$(recorded 2)
  at_least 0.3 "$quiet" || fail "fixed layout paused on the SVG page: ${quiet}s of sound recorded"
  [[ "$(mark)" == "$paused_at" ]] || fail "the narration went on from $paused_at while paused"
  toggle
  sound=$(heard 0.3 10)
  shot resumed
  at_least "$sound" 0.3 || fail "fixed layout resumed on the SVG page: ${sound}s of sound recorded (stored: $(mark))"
  # Its text elements filled magenta.
  svg=$(highlighted page2-svg)
  [[ "$svg" != "$first" ]] || fail "the highlight stayed at $first on the SVG page"
  # The page is scaled to the space below the bar: none of the SVG page's
  # white shows in the strip above the bar, where the page's top would be
  # if the bar covered it.
  above=$(convert "$ARTIFACTS/narration-$SHAPE-page2-svg.png" -crop 900x40+0+0 +repage -fill black +opaque '#ffffff' \
    -fill white -opaque '#ffffff' -colorspace gray -format '%[fx:round(mean*w*h)]' info:)
  ((above == 0)) || fail "the bar covers the top of the page ($above pixels of the page above it)"
  reach page2.svg#g2 15
  echo "narrated fixed layout: both pages read, highlights at $first and $svg (SVG)"
  exit 0
fi

if [[ "$SHAPE" == unplayable ]]; then
  read_aloud_button
  toggle
  reach ch2.xhtml#h2 30
  highlighted second-chapter >/dev/null
  sound=$(heard 0.3 10)
  at_least "$sound" 0.3 || fail "unplayable first file: ${sound}s of the second chapter's sound recorded"
  reach ch2.xhtml#s5 15
  grep -q "one.mp3 could not be played: its phrases are passed over" "$WORK/window.log" ||
    fail "the narration did not say it passed over the file that is not audio"
  ! grep -q "\[narration\] failed" "$WORK/window.log" || fail "the narration ended with its error"
  echo "narration with an unplayable file: its phrases passed over, the next file's heard and highlighted to $(mark)"
  exit 0
fi

# The box highlighted while PHRASE is read, as "W H X Y": from a screenshot
# taken with PHRASE's mark stored both before and after it.
box_while() { # phrase step
  local box
  for _ in $(seq 100); do
    if [[ "$(mark)" != "narration:OEBPS/$1" ]]; then
      sleep 0.1
      continue
    fi
    shot "$2"
    box=$(magenta "$ARTIFACTS/narration-$SHAPE-$2.png")
    [[ -n "$box" && "$(mark)" == "narration:OEBPS/$1" ]] && echo "$box" && return 0
  done
  fail "$2: no highlight seen while $1 was read (stored: '$(mark)')"
}

if [[ "$SHAPE" == headings ]]; then
  read_aloud_button
  toggle
  reach ch1.xhtml#h1 10
  boxes=()
  for phrase in h1 p1 h2 p2; do boxes+=("$(box_while "ch1.xhtml#$phrase" "$phrase")"); done
  for pair in "0 1" "2 3"; do
    read -r heading text <<<"$pair"
    read -r _ hh _ hy <<<"${boxes[$heading]}"
    read -r _ _ _ ty <<<"${boxes[$text]}"
    bottom=$((${hy#+} + hh))
    ((bottom <= ${ty#+} + 2)) || fail "the highlight of ${order[$heading]} (${boxes[$heading]}) reaches ${order[$text]} read after it (${boxes[$text]})"
  done
  echo "narrated headings: highlights ${boxes[*]}, each heading's above the paragraph after it"
  exit 0
fi

read_aloud_button
shot bar
bar_fits "$ARTIFACTS/narration-$SHAPE-bar.png"

toggle
reach ch1.xhtml#h1 10
first=$(highlighted first-phrase)
sound=$(heard 0.3 10)
at_least "$sound" 0.3 || fail "${sound}s of sound recorded, wanted at least 0.3 s"

# Past the chapter's tall gap: the page turns to the phrase read.
reach ch1.xhtml#s3 15
wait_until_screen_settles 10 || true
turned=$(highlighted page-turned)
# On a slow machine the narration may be on in the second chapter, whose
# heading is highlighted where the first one's was: the page itself moved on.
if [[ "$turned" == "$first" ]]; then
  moved=$(compare -metric AE "$ARTIFACTS/narration-$SHAPE-first-phrase.png" "$ARTIFACTS/narration-$SHAPE-page-turned.png" null: 2>&1 || true)
  (($(awk '{ print int($1) }' <<<"$moved") > 2000)) || fail "the highlight stayed at $first past the gap"
fi

# Pause: silence, the phrase still marked and no further; Play resumes.
pause
paused_at=$(mark)
quiet=$(recorded 2)
at_least 0.3 "$quiet" || fail "paused: ${quiet}s of sound recorded"
highlighted paused >/dev/null
[[ "$(mark)" == "$paused_at" ]] || fail "the narration went on from $paused_at while paused"
toggle
sound=$(heard 0.3 10)
# On a slow machine the pause may fall near the chapter's last phrase, and
# the 2 s then also hold the turn to the next chapter and its file.
at_least "$sound" 0.3 || fail "resumed: ${sound}s of sound recorded"

# On into the second chapter and its own audio file, then Pause there.
reach ch2.xhtml#s5 20
highlighted second-chapter >/dev/null
pause
saved=$(progress)
saved_mark=${saved%%|*}
[[ "$saved_mark" == narration:OEBPS/ch2.xhtml#* ]] || fail "stored at the pause: '$saved_mark'"
stop_program

run_program
# The book is in progress now: the reading home's Continue reading.
open_book 335 237
read_aloud_button
toggle
first_after=$(first_mark_after "${saved##*|}")
[[ -n "$first_after" ]] || shot no-start-after-restart
[[ "$first_after" == "$saved_mark" ]] || fail "after a restart the narration started at '$first_after', not at the stored '$saved_mark'"
highlighted resumed-after-restart >/dev/null
sound=$(heard 0.5 10)
at_least "$sound" 0.5 || fail "after a restart: ${sound}s of sound recorded"
echo "narration window: recording heard, highlights at $first, page turned to $turned, pause, resume, second file and restart"
