#!/usr/bin/env bash
# Read-aloud in the real program's window, under a private keyring and a
# private PulseAudio server whose only sink is a null sink; what reaches it
# is recorded from its monitor with parec:
# - a pandoc EPUB read with the system voice from the reader's Read aloud
#   bar: sound recorded, the sentence highlighted (screenshot);
# - Pause silences it and stores the sentence reached; Play resumes it;
# - the stop timer's 5 minutes show their countdown and "No timer" ends it;
# - after a restart, Play starts at the stored sentence;
# - the same book read with the loopback speech service (MP3 files played
#   through the asset protocol, one after another without a click);
# - Settings → Read aloud with the service's model and voice lists
#   (screenshot); the API key is nowhere in the data directory or the log.
# Screenshots of each step are left in ARTIFACTS for a person to look at.
#   read_aloud_window_e2e_test.sh PROGRAM BQ_INVOKE NODE SPEECH_SERVER ARTIFACTS
set -euo pipefail

PROGRAM="$1"
BQ="$2"
NODE="$3"
SPEECH_SERVER="$4"
ARTIFACTS="$5"
for tool in Xvfb xdotool import dbus-run-session dbus-send gnome-keyring-daemon pandoc curl python3 sqlite3 pulseaudio parec pactl espeak-ng lame; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done
source "$(dirname "$0")/keyring_window_session.sh"
shot() { import -window root "$ARTIFACTS/read-aloud-window-$1.png"; }

trap 'cleanup; [[ -n "$server_pid" ]] && kill "$server_pid" 2>/dev/null; stop_pulse; kill "$keyring_pid" 2>/dev/null || true' EXIT
source "$(dirname "$0")/private_pulse.sh"
source "$(dirname "$0")/read_aloud_progress.sh"


# --- The speech service: the loopback server with a key.
key=sk-speech-4411
"$NODE" "$SPEECH_SERVER" --port 0 >"$WORK/server.out" 2>&1 &
server_pid=$!
wait_until 10 server_listens "$WORK/server.out" || true
PORT=$(sed -n 's/^listening //p' "$WORK/server.out")
[[ -n "$PORT" ]] || fail "the speech server did not start"
curl -sf -X PUT --data '{"api_key":"'$key'"}' "http://127.0.0.1:$PORT/__control/script" >/dev/null || fail "script"

# --- The book: a title page, two chapters of short English sentences.
{
  echo '# The Quay'
  echo
  echo 'The tide came in over the stones. The lamps along the quay came on one by one. A boat knocked against the wall.'
  echo
  echo 'Gulls settled on the posts. The harbour master closed his window. Somewhere a bell rang twice.'
  echo
  # Enough sentences that the test never reads into the next chapter.
  for p in 1 2 3 4; do
    echo "Rope $p lay coiled on the deck. A cart rolled past the sheds. The fishmonger counted his coins. A dog barked at the water. The evening grew cold."
    echo
  done
  echo '# The Lighthouse'
  echo
  echo 'The keeper climbed the stairs. He wound the clock and lit the lamp. The beam swept over the water.'
} >"$WORK/quay.md"
pandoc "$WORK/quay.md" --metadata title="Quay" -o "$WORK/quay.epub"
invoke --wait import_and_process_books "{\"filePaths\":[\"$WORK/quay.epub\"]}" >/dev/null || fail "import"
book=$(sql "SELECT uuid FROM books")
set_setting() { invoke update_setting "{\"key\":\"$1\",\"value\":\"$2\"}" >/dev/null || fail "set $1"; }
progress() { sql "SELECT coalesce(sentence_mark, '') || '|' || updated_at FROM book_tts_progress WHERE book_uuid = '$book'"; }

# The reader's top bar and the read-aloud bar under it.
read_aloud_button() {
  after_input xdotool mousemove 110 21 click 1 || fail "the read-aloud button showed nothing"
  after_input -t 5 xdotool mousemove 700 400 || true
}
toggle() { xdotool mousemove 124 64 click 1; }
# The play button, and the bar showing it pressed.
toggle_shown() { after_input toggle || fail "the play button showed nothing"; }
# Once reading has begun: a sentence is marked as read after STAMP.
reading_began() { local now; now=$(progress); [[ "$now" == epubcfi* && "${now##*|}" != "$1" ]]; }
open_book() { # x y of the book's line on the reading home
  open_by xdotool mousemove "$1" "$2" click 1
  after_input -t 5 xdotool mousemove 450 400 || true
}
place() { sql "SELECT coalesce(last_cfi, '') FROM book_stats WHERE book_uuid = '$book'"; }
place_is_not() { [[ "$(place)" != "$1" ]]; }

# --- The system voice.
run_program
open_book 115 556
# Right past pandoc's title page, to the first chapter.
opened=$(place)
xdotool key Right
wait_until 30 place_is_not "$opened" || true
read_aloud_button
shot bar
since=$(log_lines)
toggle
wait_for_log "\\[timing\\] read-aloud:play" 30 "$since" || fail "reading aloud did not begin"
wait_until 30 reading_began "" || true
xdotool mousemove 700 400
shot reading-system-voice
sound=$(heard 1 16)
at_least "$sound" 1 || fail "system voice: ${sound}s of sound recorded, wanted at least 1 s"
started=$(progress)
[[ -n "$started" && "$started" == epubcfi* ]] || fail "no progress stored while reading: '$started'"

# Pause: silence, and the sentence reached is stored.
toggle_shown
shot paused
quiet=$(recorded 2)
at_least 0.3 "$quiet" || fail "paused: ${quiet}s of sound recorded"
paused_mark=$(progress | cut -d'|' -f1)
# Play resumes.
toggle
sound=$(heard 1 16)
at_least "$sound" 1 || fail "resumed: ${sound}s of sound recorded, wanted at least 1 s"

# The stop timer: 5 minutes counts down in the bar; "No timer" ends it.
after_input xdotool mousemove 491 64 click 1 || fail "the stop timer showed no list"
after_input xdotool key Down Return || fail "the stop timer took no choice"
shot stop-timer
after_input xdotool mousemove 491 64 click 1 || fail "the stop timer showed no list"
after_input xdotool key Home Return || fail "the stop timer took no choice"
shot stop-timer-off

# Pause again: the sentence stored is where a restart resumes.
toggle_shown
quiet=$(recorded 2)
at_least 0.3 "$quiet" || fail "paused again: ${quiet}s of sound recorded"
saved=$(progress)
saved_mark=${saved%%|*}
[[ -n "$saved_mark" ]] || fail "no sentence stored at the pause"
stop_program

run_program
shot home-after-restart
# The book is in progress now: the reading home's Continue reading.
open_book 335 237
read_aloud_button
toggle
first=$(first_mark_after "${saved##*|}")
[[ "$first" == "$saved_mark" ]] || fail "after a restart reading started at '$first', not at the stored '$saved_mark'"
shot resumed-after-restart
sound=$(heard 1 12)
at_least "$sound" 1 || fail "after a restart: ${sound}s of sound recorded"
toggle_shown

# --- The speech service: one file after another, played through the asset protocol.
set_setting tts.provider custom
set_setting tts.base_url "http://127.0.0.1:$PORT/v1"
set_setting tts.model tts-1
set_setting tts.voice alloy
invoke update_setting "{\"key\":\"tts.api_key\",\"value\":\"$key\"}" >/dev/null || fail "set the key"
# Read aloud again closes the bar and stops reading; once more and Play:
# a new session, with the service.
read_aloud_button
read_aloud_button
since=$(log_lines)
stamp=$(progress)
toggle
wait_for_log "\\[timing\\] read-aloud:play" 30 "$since" || fail "reading aloud with the service did not begin"
wait_until 30 reading_began "${stamp##*|}" || true
xdotool mousemove 700 400
shot reading-service
sound=$(heard 1 16)
at_least "$sound" 1 || fail "service voice: ${sound}s of sound recorded, wanted at least 1 s"
speeches=$(curl -sf "http://127.0.0.1:$PORT/__control/log" | grep -o 'audio/speech' | wc -l)
((speeches >= 2)) || fail "the speech service synthesised $speeches sentences"
ls "$DATA/cache/tts/"*.mp3 >/dev/null 2>&1 || fail "no sentence file in the audio cache"
toggle_shown

# --- Settings → Read aloud, with the service's lists: back to the
# library window first.
after_input -t 5 xdotool mousemove 300 20 || true
after_input xdotool mousemove 32 21 click 1 || fail "the back button showed nothing"
after_input xdotool key ctrl+comma || fail "Ctrl+, showed no settings"
shot settings-open
xdotool mousemove 108 538 click 1
models_asked() { grep -q '/models' < <(curl -sf "http://127.0.0.1:$PORT/__control/log"); }
wait_until 30 models_asked || true
wait_until_screen_settles
shot settings-read-aloud
# The page asked the service for its lists (through the catalogue command).
grep -q '/models' < <(curl -sf "http://127.0.0.1:$PORT/__control/log") || fail "Settings → Read aloud did not ask the service for its models"

# The key is nowhere in the clear.
if grep -rqa "$key" "$DATA" "$WORK/window.log" "$WORK/invoke.log"; then fail "the API key was found in the clear"; fi
echo "read-aloud window: system voice, pause, resume, stop timer, restart and service voice all heard"
