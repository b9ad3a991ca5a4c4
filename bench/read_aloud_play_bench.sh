#!/usr/bin/env bash
# Read-aloud from a click on Play to the first sound, in the real program's
# window with the system voice, into a private PulseAudio null sink whose
# monitor is recorded with parec. Each round opens the read-aloud bar
# afresh and clicks Play; printed per round, in milliseconds from the
# click: the reader page's timing marks on the way (the voice chosen, the
# passage asked for and cut, the sentence handed to the voice, the voice's
# start event) and the first 10 ms of recorded sound above the noise
# floor. Run by hand; not part of ctest.
#   bench/read_aloud_play_bench.sh BUILD_DIR [ROUNDS]
set -euo pipefail
build=${1:?usage: $0 BUILD_DIR [ROUNDS]}
rounds=${2:-5}
PROGRAM="$build/app/brindlequay"
BQ="$build/tools/bq-invoke"
for tool in Xvfb xdotool dbus-run-session pulseaudio pactl parec pandoc python3 sqlite3 espeak-ng; do
  command -v "$tool" >/dev/null || { echo "$tool is missing" >&2; exit 1; }
done
if [[ -z "${BQ_BENCH_SESSION:-}" ]]; then
  export BQ_BENCH_SESSION=1
  exec dbus-run-session -- bash "$0" "$@"
fi
WORK="$(mktemp -d)"
source "$(dirname "${BASH_SOURCE[0]}")/../testing/e2e/window_program.sh"
invoke() { "$BQ" --data-dir "$DATA" --cache-dir "$XDG_CACHE_HOME/com.morvai.brindlequay" "$@" 2>>"$WORK/invoke.log"; }
# The page's console lines (the timing marks) join the log with debug logging.
export BRINDLEQUAY_LOG=debug

mkdir -p "$WORK/pulse"
HOME="$WORK/pulse" XDG_RUNTIME_DIR="$WORK/pulse" pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
  --load="module-native-protocol-unix socket=$WORK/pulse/native auth-anonymous=1" \
  --load="module-null-sink sink_name=bq_null" >"$WORK/pulse.log" 2>&1 &
pulse_pid=$!
trap 'cleanup 2>/dev/null || true; kill "$pulse_pid" 2>/dev/null || true' EXIT
export PULSE_SERVER="unix:$WORK/pulse/native"
for _ in $(seq 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done

{
  echo '# The Quay'
  echo
  for p in 1 2 3 4 5 6; do
    echo "The tide came in over the stones. The lamps along the quay came on one by one. A boat knocked against the wall $p."
    echo
  done
} >"$WORK/quay.md"
pandoc "$WORK/quay.md" --metadata title="Quay" -o "$WORK/quay.epub"
invoke --wait import_and_process_books "{\"filePaths\":[\"$WORK/quay.epub\"]}" >/dev/null

run_program
xdotool mousemove 115 556 click 1
sleep 9
xdotool mousemove 450 400
xdotool key Right
sleep 2
results="$WORK/results.jsonl"
for round in $(seq "$rounds"); do
  # The bar open, then Play; the recording runs from before the click.
  xdotool mousemove 110 21 click 1
  sleep 0.3
  xdotool mousemove 700 400
  sleep 1.5
  marks_before=$(grep -c '\[timing\] read-aloud:' "$WORK/window.log" || true)
  parec -d bq_null.monitor --latency-msec=10 --format=s16le --rate=16000 --channels=1 --raw >"$WORK/rec.raw" &
  rec=$!
  sleep 1
  # Where the recording stood at the click: the sound is timed from there.
  # Read before xdotool runs: it delivers the click at once but returns
  # about 100 ms later.
  click_bytes=$(stat -c %s "$WORK/rec.raw")
  xdotool mousemove 124 64 click 1
  sleep 5
  kill "$rec"
  wait "$rec" 2>/dev/null || true
  # Pause and close the bar: the next round starts a session of its own.
  xdotool mousemove 124 64 click 1
  sleep 1
  xdotool mousemove 110 21 click 1
  sleep 1
  xdotool mousemove 700 400
  python3 - "$WORK/window.log" "$marks_before" "$WORK/rec.raw" "$click_bytes" "$round" >>"$results" <<'PY'
import array, json, math, re, sys
log, skip, raw, click_bytes, round_ = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
marks = [m for m in re.findall(r"\[timing\] (read-aloud:[\w-]+) (\d+)", open(log, errors="replace").read())][skip:]
first = {}
for name, at in marks:
    first.setdefault(name, int(at))
play = first.get("read-aloud:play")
out = {"round": round_}
if play is not None:
    for name, at in first.items():
        if name != "read-aloud:play":
            out[name.split(":")[1]] = at - play
samples = array.array("h")
data = open(raw, "rb").read()
samples.frombytes(data[: len(data) - len(data) % 2])
window = 160
for start in range(click_bytes // 2, len(samples) - window + 1, window):
    chunk = samples[start:start + window]
    if math.sqrt(sum(s * s for s in chunk) / window) > 200:
        out["first_sound"] = (start - click_bytes // 2) * 1000 // 16000
        break
print(json.dumps(out))
PY
done
cat "$results"
python3 - "$results" <<'PY'
import json, statistics, sys
rows = [json.loads(l) for l in open(sys.argv[1])]
for key in ("voice", "cut-asked", "cut", "synthesize", "play-audio", "sound", "first_sound"):
    values = [r[key] for r in rows if key in r]
    if values:
        print(f"{key}: median {statistics.median(values):.0f} ms (min {min(values)}, max {max(values)}, n {len(values)})")
PY
