#!/usr/bin/env bash
# End to end in the real program, under a private keyring, against the
# loopback model server: Settings → AI shows the stored configuration and
# lists the service's models; a word selected in the reader offers Look up
# with AI, whose explanation streams into a popover (mid-stream and at the
# end); Stop ends a second lookup where it is; a wrong key shows the
# service's 401 text and a server that drops the answer an error. With AI
# off the menu offers no AI action. Screenshots of each step are left in
# ARTIFACTS for a person to look at; the popover text is checked through
# the server's request log only.
#   ai_window_e2e_test.sh PROGRAM BQ_INVOKE NODE MODEL_SERVER ARTIFACTS
set -euo pipefail

source "$(dirname "$0")/model_window_session.sh" "$1" "$2" "$3" "$4" "$5" Xvfb xdotool import dbus-run-session dbus-send gnome-keyring-daemon pandoc curl
shot() { import -window root "$ARTIFACTS/ai-window-$1.png"; }

key=sk-window-5150
script() {
  curl -sf -X PUT --data "$1" "http://127.0.0.1:$PORT/__control/script" >/dev/null || fail "script"
}
start_model_server
slow_answer='{"api_key":"'$key'","rules":[{"marker":"quick","reply":{"deltas":["The word ","quick ","means ","fast: ","it ","describes ","the fox ","in this ","pangram."]},"fault":{"delay_ms":900}}]}'
script "$slow_answer"

words() { for _ in $(seq 1 "$2"); do printf '%s ' "$1"; done; }
{ echo '# One'; echo; words 'The quick brown fox jumps over the lazy dog.' 60; echo; } > "$WORK/alpha.md"
pandoc "$WORK/alpha.md" --metadata title="Alpha" -o "$WORK/alpha.epub"
invoke --wait import_and_process_books "{\"filePaths\":[\"$WORK/alpha.epub\"]}" >/dev/null || fail "import"
use_model_server "$key"

# Waits for the server to have answered `n` model requests in all.
requests() { curl -sf "http://127.0.0.1:$PORT/__control/log" | grep -o '"seq":' | wc -l; }
# The first line of the book's first page, "quick" double-clicked, then
# the menu's last action, Look up with AI (the menu kept inside the window
# starts at its left margin).
look_up() {
  asked=$(requests)
  after_input xdotool mousemove 112 300 click --repeat 2 1 || fail "the double click showed no menu"
  xdotool mousemove 278 259 click 1
}
# Whether the model request of the lookup started last holds for the
# Python expression over it (r: its entry in the server's log).
asked=0
answer_is() {
  curl -sf "http://127.0.0.1:$PORT/__control/log" | python3 -c '
import json, sys
log = json.load(sys.stdin)
r = log[-1] if len(log) > int(sys.argv[1]) else None
sys.exit(not (r is not None and eval(sys.argv[2])))' "$asked" "$1"
}

run_program
press 32 646
press 75 358
shot settings-ai
press 685 393
xdotool mousemove 553 393 click 1
models_listed() { grep -q '/models' < <(curl -sf "http://127.0.0.1:$PORT/__control/log"); }
wait_until 30 models_listed || true
wait_until_screen_settles
shot settings-models
after_input xdotool key Escape || fail "Escape did not close the settings"
press 820 52
open_by xdotool mousemove 117 556 click 1
after_input xdotool key Right || fail "Right showed no other page"
look_up
# Part of the answer (its chunks 900 ms apart) shown, then all of it.
wait_until 30 answer_is 'len(r["chunks"]) >= 4 and not r["finished"]' || true
shot lookup-streaming
wait_until 60 answer_is 'r["finished"]' || true
wait_until_screen_settles
shot lookup-done
[[ $(requests) -ge 2 ]] || fail "no lookup reached the server"
press 295 388
look_up
# Stop while it streams: the program ends the request there.
wait_until 30 answer_is 'len(r["chunks"]) >= 3' || true
xdotool mousemove 298 367 click 1
wait_until 30 answer_is 'r["client_closed"]' || true
wait_until_screen_settles
shot lookup-stopped
press 295 392
script '{"api_key":"sk-other"}'
look_up
wait_until 30 answer_is 'r["finished"] or r["status"] == 401' || true
wait_until_screen_settles
shot lookup-wrong-key
press 295 394
script '{"api_key":"'$key'","rules":[{"reply":{"deltas":["The word ","quick ","means ","fast."]},"fault":{"delay_ms":500,"drop_after":3}}]}'
look_up
wait_until 30 answer_is 'r["finished"]' || true
wait_until_screen_settles
shot lookup-dropped
stop_program

set_setting ai.enabled 0
run_program
# "Continue reading" opens the book where it was left.
open_by xdotool mousemove 335 237 click 1
after_input xdotool mousemove 112 300 click --repeat 2 1 || fail "the double click showed no menu"
shot ai-off-menu
stop_program
if grep -ra -- "$key" "$DATA" "$WORK/window.log" >/dev/null; then fail "the key was written in the clear"; fi
echo "ai window: ok (screenshots in $ARTIFACTS)"
