#!/usr/bin/env bash
# A narrated book's Play, timed from the click to the first sound, in the
# real program's window, into a private PulseAudio null sink whose monitor
# is recorded with parec. The book (make_tone_narration.py) sounds a steady
# tone through every clip, so that the first 10 ms of recorded sound after
# the click is when the narration was heard again wherever it paused.
# Measured, in milliseconds from the click:
# - resume: Play after a Pause of PAUSE seconds in the middle of a phrase
#   (ROUNDS times, in one reading);
# - reopen: Play after the program is restarted and the book reopened at
#   the narration's stored place (REOPENS times).
# With MINUTES, each of the book's audio files lasts that long and the
# phrases are at its end (a long chapter's recording, each Play seeking deep
# into it). Run by hand; not part of ctest. A loaded machine: run stress-ng
# beside.
#   bench/narration_resume_bench.sh BUILD_DIR [ROUNDS] [REOPENS] [PAUSE] [MINUTES]
set -euo pipefail
build=${1:?usage: $0 BUILD_DIR [ROUNDS] [REOPENS] [PAUSE] [MINUTES]}
rounds=${2:-6}
reopens=${3:-3}
pause=${4:-1}
minutes=${5:-0}
# PROGRAM may name another build's program, to compare the two.
PROGRAM="${PROGRAM:-$build/app/brindlequay}"
BQ="$build/tools/bq-invoke"
for tool in Xvfb xdotool dbus-run-session pulseaudio pactl parec python3 sqlite3 lame; do
  command -v "$tool" >/dev/null || { echo "$tool is missing" >&2; exit 1; }
done
if [[ -z "${BQ_BENCH_SESSION:-}" ]]; then
  export BQ_BENCH_SESSION=1
  exec dbus-run-session -- bash "$0" "$@"
fi
here="$(dirname "${BASH_SOURCE[0]}")"
WORK="$(mktemp -d)"
source "$here/../testing/e2e/window_program.sh"
source "$here/../testing/e2e/private_pulse.sh"
trap 'cleanup 2>/dev/null || true; stop_pulse' EXIT
invoke() { "$BQ" --data-dir "$DATA" --cache-dir "$XDG_CACHE_HOME/com.morvai.brindlequay" "$@" 2>>"$WORK/invoke.log"; }

python3 "$here/make_tone_narration.py" "$WORK/books" "$minutes"
invoke --wait import_and_process_books "{\"filePaths\":[\"$WORK/books/tone-narrated.epub\"]}" >/dev/null
# No speech voice can sound: all that is heard is the book's recording.
invoke update_setting '{"key":"tts.provider","value":"custom"}' >/dev/null
invoke update_setting '{"key":"tts.base_url","value":"http://127.0.0.1:9/v1"}' >/dev/null
results="$WORK/results.jsonl"

toggle() { xdotool mousemove 124 64 click 1; sleep 0.2; xdotool mousemove 700 400; }
open_bar() { xdotool mousemove 110 21 click 1; sleep 0.3; xdotool mousemove 700 400; sleep 1; }
open_book() { xdotool mousemove "$1" "$2" click 1; sleep 9; xdotool mousemove 450 400; }
# A null sink hands its monitor no samples while nothing plays, so that a
# recording's length does not follow the clock: the recorder stamps each
# block with the time it arrived, and the sound is timed by those stamps.
record() { # raw stamps
  parec -d bq_null.monitor --latency-msec=10 --format=s16le --rate=16000 --channels=1 --raw |
    python3 -c '
import sys, time
raw, stamps = open(sys.argv[1], "wb"), open(sys.argv[2], "w")
while block := sys.stdin.buffer.read1(65536):
    stamps.write(f"{raw.tell()} {time.time_ns()}\n")
    raw.write(block)
    raw.flush()
    stamps.flush()
' "$1" "$2"
}
# Clicks Play with the recording running and prints the round's figures:
# the first 10 ms of sound after the click (its block's arrival), the
# seconds of sound in the 2 s after, and any sound in the second before
# (the narration not paused).
timed_play() { # kind round
  setsid bash -c "$(declare -f record); record '$WORK/rec.raw' '$WORK/rec.stamps'" &
  local rec=$!
  xdotool mousemove 124 64
  sleep 1
  # Timed from just before xdotool starts: its own start (some tens of ms)
  # is counted in.
  local click
  click=$(date +%s%N)
  xdotool click 1
  sleep 0.2
  xdotool mousemove 700 400
  sleep 2.8
  kill -- "-$rec"
  wait "$rec" 2>/dev/null || true
  python3 - "$WORK/rec.raw" "$WORK/rec.stamps" "$click" "$1" "$2" >>"$results" <<'PY'
import array, bisect, json, math, sys
raw, stamps, click, kind, round_ = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4], int(sys.argv[5])
samples = array.array("h")
data = open(raw, "rb").read()
samples.frombytes(data[: len(data) - len(data) % 2])
blocks = [tuple(map(int, line.split())) for line in open(stamps)]
offsets = [o for o, _ in blocks]
def arrival(sample):
    return blocks[bisect.bisect_right(offsets, sample * 2) - 1][1]
window = 160
loud = [(arrival(i), math.sqrt(sum(s * s for s in samples[i:i + window]) / window) > 200) for i in range(0, len(samples) - window + 1, window)]
before = sum(1 for at, l in loud if l and click - 1e9 <= at < click)
after = sum(1 for at, l in loud if l and click <= at < click + 2e9)
out = {"kind": kind, "round": round_, "sound_before": round(before * window / 16000, 2), "sound_2s": round(after * window / 16000, 2)}
first = next((at for at, l in loud if l and at >= click), None)
if first is not None:
    out["first_sound"] = (first - click) // 1000000
print(json.dumps(out))
PY
  tail -1 "$results"
}

run_program
open_book 115 556
open_bar
toggle
sleep 2.5
for round in $(seq "$rounds"); do
  toggle
  sleep "$pause"
  timed_play resume "$round"
done
toggle
sleep 1.5
for round in $(seq "$reopens"); do
  stop_program
  sleep 1
  run_program
  # The book in progress: the reading home's Continue reading.
  open_book 335 237
  open_bar
  timed_play reopen "$round"
  toggle
  sleep 1.5
done
python3 - "$results" <<'PY'
import json, statistics, sys
rows = [json.loads(l) for l in open(sys.argv[1])]
for kind in ("resume", "reopen"):
    got = [r for r in rows if r["kind"] == kind]
    values = [r["first_sound"] for r in got if "first_sound" in r]
    silent = len(got) - len(values)
    if values:
        print(f"{kind}: first sound median {statistics.median(values):.0f} ms (min {min(values)}, max {max(values)}, n {len(values)}, silent {silent})")
    elif got:
        print(f"{kind}: silent in all {len(got)} rounds")
PY
