#!/usr/bin/env bash
# Sound in a book's pages, in the real program's window, under a private
# PulseAudio server whose only sink is a null sink (what reaches it is
# recorded from its monitor): a page with an <audio controls> of each
# format a book may carry (MP3, M4A/AAC, Ogg Vorbis, Ogg Opus, WAV), opened
# from the command line.
# - Each player knows its sound's duration: its scrubber's knob is drawn at
#   the start (without it the engine shows a spinner and "--:--").
# - Play on each: the sound reaches the sink, and each knob has run to the
#   end of its bar.
# Screenshots are left in ARTIFACTS.
#   reader_media_window_e2e_test.sh PROGRAM ARTIFACTS
set -euo pipefail

PROGRAM="$1"
ARTIFACTS="$2"
for tool in Xvfb xdotool import convert dbus-run-session python3 gst-launch-1.0 pulseaudio parec pactl; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done
here="$(dirname "$0")"
WORK="$(mktemp -d)"
source "$here/window_program.sh"
mkdir -p "$ARTIFACTS"
shot() { import -window root "$ARTIFACTS/media-$1.png"; }

trap 'cleanup; stop_pulse' EXIT
source "$here/private_pulse.sh"

python3 "$here/make_media_book.py" "$WORK/books" || fail "the media book could not be made"
players() { python3 "$here/media_controls.py" "$ARTIFACTS/media-$1.png" 0 40 900 640; }
# Whether every one of the five players' knobs stands as CONDITION says of
# its place p (a Python expression); prints the players otherwise.
knobs() { # shot condition
  python3 - "$(players "$1")" "$2" <<'CHECK'
import json, sys
bars, condition = json.loads(sys.argv[1]), sys.argv[2]
ok = len(bars) == 5 and all(b["knob"] is not None and eval(condition, {"p": b["knob"]}) for b in bars)
if not ok:
    print(json.dumps(bars))
sys.exit(0 if ok else 1)
CHECK
}

run_program "$WORK/books/media.epub"
loaded=""
for _ in $(seq 10); do
  shot loaded
  loaded=$(knobs loaded "p < 0.2") && break
  sleep 1
done
knobs loaded "p < 0.2" >/dev/null || fail "a player does not know its duration: $loaded"

parec -d bq_null.monitor --format=s16le --rate=16000 --channels=1 --raw >"$WORK/rec.raw" &
rec=$!
python3 -c "import json,sys; [print(b['left'] + 24, (b['top'] + b['bottom']) // 2) for b in json.loads(sys.argv[1])]" "$(players loaded)" |
  while read -r x y; do xdotool mousemove "$x" "$y" click 1; sleep 0.2; done
played=""
for _ in $(seq 20); do
  sleep 1
  shot played
  played=$(knobs played "p > 0.9") && break
done
kill "$rec"
wait "$rec" 2>/dev/null || true
knobs played "p > 0.9" >/dev/null || fail "a player did not play to its end: $played"
sound=$(python3 "$here/audio_level.py" "$WORK/rec.raw" 16000)
python3 -c "import sys; sys.exit(0 if float('$sound') >= 2 else 1)" || fail "only $sound s of sound reached the sink"
echo "PASS: every player knew its duration and played to its end ($sound s of sound)"
