#!/usr/bin/env bash
# End to end in the real program, under a private keyring, against the
# loopback model server answering every request in prose: a question asked
# in the reader's Ask panel with "Research the book" gets one retry of the
# research (two requests), then the answer from the page (one request), and
# the answer is stored as one that fell back, which the panel says under
# it. Screenshots of the panel while asking and once answered are left in
# ARTIFACTS for a person to look at.
#   ask_research_window_e2e_test.sh PROGRAM BQ_INVOKE NODE MODEL_SERVER ARTIFACTS
set -euo pipefail

source "$(dirname "$0")/model_window_session.sh" "$1" "$2" "$3" "$4" "$5" Xvfb xdotool import dbus-run-session dbus-send gnome-keyring-daemon pandoc curl sqlite3
shot() { import -window root "$ARTIFACTS/ask-research-window-$1.png"; }
# Waits up to 30 s for a condition (a command) to hold.
await() { wait_until 30 "$@"; }

key=sk-window-7070
answer="The harbour master is Tomas Vell, I think."
start_model_server
curl -sf -X PUT --data '{"api_key":"'$key'","rules":[{"reply":{"text":"'"$answer"'"}}]}' \
  "http://127.0.0.1:$PORT/__control/script" >/dev/null || fail "script"
requests() { curl -sf "http://127.0.0.1:$PORT/__control/log" | grep -o '"seq":' | wc -l; }

{ echo '# One'; echo; for _ in $(seq 40); do printf 'Tomas Vell kept the harbour for forty years. '; done; echo; } >"$WORK/harbour.md"
pandoc "$WORK/harbour.md" --metadata title="Harbour" -o "$WORK/harbour.epub"
invoke --wait import_and_process_books "{\"filePaths\":[\"$WORK/harbour.epub\"]}" >/dev/null || fail "import"
use_model_server "$key"

run_program
# The book from the reading page, the reader's top bar, its Ask panel.
open_by xdotool mousemove 117 556 click 1
after_input -t 5 xdotool mousemove 600 10 || true
press 415 21
# "Research the book", the question, Ask.
press 673 488
after_input xdotool mousemove 700 590 click 1 type --delay 30 "Who keeps the harbour?" || fail "the question field took no text"
after_input xdotool mousemove 862 652 click 1 || fail "Ask showed nothing"
shot asking
stored() {
  [[ "$(sql "SELECT json_extract(payload_json, '$.research.fallback_reason') FROM ask_book_messages
             WHERE role = 'assistant' AND content = '$answer'")" == no_evidence ]]
}
await stored || fail "no answer stored as one from the page alone"
wait_until_screen_settles
shot answered
n=$(requests)
((n == 3)) || fail "$n model requests for one question, 3 expected (the research, its one retry, the answer)"
stop_program
echo "ask research window: ok (screenshots in $ARTIFACTS)"
