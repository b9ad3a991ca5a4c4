#!/usr/bin/env bash
# Read-aloud through a book laid out in columns, in the real program's
# window, with the system voice into a private PulseAudio null sink:
# from the title page, Play reads every chapter (each with a figure box
# beside its heading and its text in three columns) to the last sentence
# of the book, and the sentence stored as reached is the book's last.
# The read-aloud bar stands above the text: a screenshot of the first
# chapter's page with the bar open is left in ARTIFACTS for a person to
# look at.
#   read_aloud_columns_window_e2e_test.sh PROGRAM BQ_INVOKE ARTIFACTS
set -euo pipefail

PROGRAM="$1"
BQ="$2"
ARTIFACTS="$3"
for tool in Xvfb xdotool import dbus-run-session dbus-send gnome-keyring-daemon python3 sqlite3 pulseaudio pactl espeak-ng; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done
if [[ -z "${BQ_PRIVATE_KEYRING_SESSION:-}" ]]; then
  export BQ_PRIVATE_KEYRING_SESSION=1
  exec dbus-run-session -- bash "$0" "$@"
fi

source "$(dirname "$0")/keyring_window_session.sh"
shot() { import -window root "$ARTIFACTS/read-aloud-columns-$1.png"; }

pulse_pid=""
mkdir -p "$WORK/pulse"
HOME="$WORK/pulse" XDG_RUNTIME_DIR="$WORK/pulse" pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
  --load="module-native-protocol-unix socket=$WORK/pulse/native auth-anonymous=1" \
  --load="module-null-sink sink_name=bq_null" >"$WORK/pulse.log" 2>&1 &
pulse_pid=$!
trap 'cleanup; [[ -n "$pulse_pid" ]] && kill "$pulse_pid" 2>/dev/null; kill "$keyring_pid" 2>/dev/null || true' EXIT
export PULSE_SERVER="unix:$WORK/pulse/native"
for _ in $(seq 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
pactl info >/dev/null 2>&1 || fail "the PulseAudio server did not start"

python3 "$(dirname "$0")/make_columns_book.py" "$WORK/books"
invoke --wait import_and_process_books "{\"filePaths\":[\"$WORK/books/columns.epub\"]}" >/dev/null || fail "import"
book=$(sql "SELECT uuid FROM books")
reached() { sql "SELECT coalesce(sentence_mark, '') FROM book_tts_progress WHERE book_uuid = '$book'"; }

run_program
# The book on the reading home, then its title page in the reader.
xdotool mousemove 115 556 click 1
sleep 9
xdotool mousemove 450 400
# The read-aloud bar, and Play.
xdotool mousemove 110 21 click 1
sleep 0.3
xdotool mousemove 700 400
sleep 1
xdotool mousemove 124 64 click 1
sleep 6
xdotool mousemove 700 400
shot reading
# The last chapter is the fourth document of the spine (/6/8); its last
# sentence is in the second paragraph of its columns.
last=""
for _ in $(seq 120); do
  last=$(reached)
  [[ "$last" == "epubcfi(/6/8!/4/2/6/4"* ]] && break
  sleep 1
done
shot finished
[[ "$last" == "epubcfi(/6/8!/4/2/6/4"* ]] || fail "read-aloud stopped at '$last' before the book's last sentence"
echo "read-aloud columns window: every chapter read to the end"
