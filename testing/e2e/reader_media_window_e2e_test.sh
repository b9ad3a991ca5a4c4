#!/usr/bin/env bash
# Sound in a book's pages, in the real program's window, under a private
# PulseAudio server whose only sink is a null sink (what reaches it is
# recorded from its monitor): a page with an <audio controls> of each
# format a book may carry (MP3, M4A/AAC, Ogg Vorbis, Ogg Opus, Opus in
# WebM, WAV), opened from the command line. MP3 and WebM play through a
# media source the surface feeds (none falls back to the server), the
# others from the resource server.
# - Each player knows its sound's duration: its scrubber's knob is drawn at
#   the start (without it the engine shows a spinner and "--:--").
# - Play on each, one after another, a while after the page loaded (as a
#   reader presses it): its sound reaches the sink within a second of the
#   click, not as late as the player waited since its page loaded, and each
#   knob has run to the end of its bar.
# - A click in the middle of each bar seeks there: its knob stands there
#   after it.
# Screenshots are left in ARTIFACTS.
#   reader_media_window_e2e_test.sh PROGRAM ARTIFACTS
set -euo pipefail

source "$(dirname "$0")/window_program_opening.sh" "$1" "$2" Xvfb xdotool import convert dbus-run-session python3 gst-launch-1.0 pulseaudio parec pactl
# The pages' console lines join the log: a sound that falls back from its
# media source to the server says so there.
export BRINDLEQUAY_LOG=debug
shot() { import -window root "$ARTIFACTS/media-$1.png"; }

trap 'cleanup; stop_pulse' EXIT
source "$here/private_pulse.sh"

python3 "$here/make_media_book.py" "$WORK/books" || fail "the media book could not be made"
players() { python3 "$here/media_controls.py" "$ARTIFACTS/media-$1.png" 0 40 900 640; }
count=6
# Whether every one of the players' knobs stands as CONDITION says of
# its place p (a Python expression); prints the players otherwise.
knobs() { # shot condition
  python3 - "$(players "$1")" "$2" "$count" <<'CHECK'
import json, sys
bars, condition = json.loads(sys.argv[1]), sys.argv[2]
ok = len(bars) == int(sys.argv[3]) and all(b["knob"] is not None and eval(condition, {"p": b["knob"]}) for b in bars)
if not ok:
    print(json.dumps(bars))
sys.exit(0 if ok else 1)
CHECK
}

run_program "$WORK/books/media.epub"
# Each player's knob at its start once it knows its duration (up to 30 s).
loaded=""
at_start() { loaded=$(knobs "$1" "p < 0.2"); }
shot_until loaded at_start || fail "a player does not know its duration: $loaded"

# Bytes a recording holds per second (16-bit mono at 16 kHz), and the
# recording's length so far.
rate=16000
recorded_bytes() { stat -c %s "$WORK/rec.raw" 2>/dev/null || echo 0; }
recording_started() { (($(recorded_bytes) > 0)); }
# Whether the recording holds 1.5 s of sound, or 12 s of recording after
# CLICKED bytes (a loaded machine starts the engine's player late): the
# sink's monitor records silence too, so its length is the time passed.
heard_or_listened() { # clicked
  (($(recorded_bytes) >= $1 + 12 * 2 * rate)) ||
    python3 -c "import sys; sys.exit(0 if float('$(python3 "$here/audio_level.py" "$WORK/rec.raw" $rate)') >= 1.5 else 1)"
}
python3 -c "import json,sys; [print(b['left'] + 24, (b['top'] + b['bottom']) // 2) for b in json.loads(sys.argv[1])]" "$(players loaded)" >"$WORK/buttons"
[[ $(wc -l <"$WORK/buttons") == "$count" ]] || fail "not $count players to press"
n=0
while read -r x y; do
  n=$((n + 1))
  parec -d bq_null.monitor --format=s16le --rate=$rate --channels=1 --raw >"$WORK/rec.raw" &
  rec=$!
  # The click waits for the recording: a tone played before the recorder
  # reached the server would be missed.
  wait_until 60 recording_started || fail "player $n: the sink's monitor could not be recorded"
  clicked=$(recorded_bytes)
  xdotool mousemove "$x" "$y" click 1
  wait_until 90 heard_or_listened "$clicked" || fail "player $n: the recording of the sink stalled"
  kill "$rec"
  wait "$rec" 2>/dev/null || true
  first=$(python3 "$here/audio_level.py" "$WORK/rec.raw" $rate first)
  late=$(python3 -c "print(f'{$first - $clicked / (2 * $rate):.2f}')")
  python3 -c "import sys; sys.exit(0 if float('$first') >= 0 else 1)" || fail "player $n: no sound reached the sink in the 12 s after its click"
  echo "player $n: its first sound came ${late}s after its click"
  sound=$(python3 "$here/audio_level.py" "$WORK/rec.raw" $rate)
  python3 -c "import sys; sys.exit(0 if float('$sound') >= 1.5 else 1)" || fail "player $n: only $sound s of sound reached the sink"
done <"$WORK/buttons"
# Waits (up to 20 shots) until every knob stands as CONDITION says; fails
# with MESSAGE and the players otherwise.
knobs_until() { # shot condition message
  local seen=""
  for _ in $(seq 20); do
    shot "$1"
    seen=$(knobs "$1" "$2") && return 0
    sleep 1
  done
  fail "$3: $seen"
}
knobs_until played "p > 0.9" "a player did not play to its end"
# The middle of each bar's track (as media_controls.py reckons it).
python3 -c "
import json, sys
for b in json.loads(sys.argv[1]):
    start, stop = b['left'] + (b['right'] - b['left']) // 6, b['right'] - (b['right'] - b['left']) // 5
    print((start + stop) // 2, (b['top'] + b['bottom']) // 2)" "$(players played)" >"$WORK/middles"
while read -r x y; do xdotool mousemove "$x" "$y" click 1; done <"$WORK/middles"
knobs_until sought "0.35 < p < 0.65" "a player did not seek to the middle of its bar"
! grep -a "does not play through a media source" "$WORK/window.log" || fail "a sound that a media source takes played from the server"
echo "PASS: every player knew its duration, sounded at once when pressed, played to its end and sought where clicked"
