# A PulseAudio server of the test's own: its socket in WORK, one null sink
# (bq_null) whose monitor the test records. Sourced once WORK and fail are
# defined; exports PULSE_SERVER for the program, and gives stop_pulse for
# the test's exit trap.
pulse_pid=""
stop_pulse() { [[ -z "$pulse_pid" ]] || kill "$pulse_pid" 2>/dev/null || true; }
mkdir -p "$WORK/pulse"
# The server is kept off the session bus: tests running side by side share
# one, and a second server that finds the bus name taken exits at once.
HOME="$WORK/pulse" XDG_RUNTIME_DIR="$WORK/pulse" DBUS_SESSION_BUS_ADDRESS="unix:path=$WORK/pulse/no-bus" pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
  --load="module-native-protocol-unix socket=$WORK/pulse/native auth-anonymous=1" \
  --load="module-null-sink sink_name=bq_null" >"$WORK/pulse.log" 2>&1 &
pulse_pid=$!
export PULSE_SERVER="unix:$WORK/pulse/native"
# On a loaded machine the server can take seconds to answer; it is waited
# for as long as it runs, up to 60 s.
for _ in $(seq 600); do
  pactl info >/dev/null 2>&1 && break
  kill -0 "$pulse_pid" 2>/dev/null || break
  sleep 0.1
done
pactl info >/dev/null 2>&1 || fail "the PulseAudio server did not start: $(tail -5 "$WORK/pulse.log")"

# Seconds of sound that reach the sink in the next SECONDS: a silence is
# only heard over a stretch of time, so this records for all of it.
recorded() { # seconds
  parec -d bq_null.monitor --format=s16le --rate=16000 --channels=1 --raw >"$WORK/rec.raw" &
  local rec=$!
  sleep "$1"
  kill "$rec"
  wait "$rec" 2>/dev/null || true
  python3 "$(dirname "${BASH_SOURCE[0]}")/audio_level.py" "$WORK/rec.raw" 16000
}
# Seconds of sound that reach the sink from now until MIN seconds of it
# have come, or SECONDS have passed: heard MIN SECONDS. For a voice that
# starts as soon as a loaded machine lets it.
heard() { # min seconds
  parec -d bq_null.monitor --format=s16le --rate=16000 --channels=1 --raw >"$WORK/rec.raw" &
  local rec=$! until=$((SECONDS + $2))
  while ((SECONDS < until)); do
    sleep 0.25
    at_least "$(python3 "$(dirname "${BASH_SOURCE[0]}")/audio_level.py" "$WORK/rec.raw" 16000)" "$1" && break
  done
  kill "$rec"
  wait "$rec" 2>/dev/null || true
  python3 "$(dirname "${BASH_SOURCE[0]}")/audio_level.py" "$WORK/rec.raw" 16000
}
at_least() { python3 -c "import sys; sys.exit(0 if float('$1') >= float('$2') else 1)"; }
