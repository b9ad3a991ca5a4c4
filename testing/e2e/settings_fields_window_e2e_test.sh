#!/usr/bin/env bash
# The text fields of Settings → AI and Settings → Read aloud in the real
# program, under a private keyring, typed into at 15 ms a key as a fast
# typist does: each field keeps every key while its own saves and their
# change notices come back, and what was typed is what is stored, read
# through the back end (bq-invoke, and the keyring for the keys). A key is
# stored when the field is left with Tab, not only on Enter. Screenshots
# of each step are left in ARTIFACTS for a person to look at.
#   settings_fields_window_e2e_test.sh PROGRAM BQ_INVOKE ARTIFACTS
set -euo pipefail

PROGRAM="$1"
BQ="$2"
ARTIFACTS="$3"
for tool in Xvfb xdotool import dbus-run-session dbus-send gnome-keyring-daemon secret-tool python3; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done
source "$(dirname "$0")/keyring_window_session.sh"
shot() { import -window root "$ARTIFACTS/settings-fields-window-$1.png"; }

set_setting() { invoke update_setting "$(python3 -c 'import json,sys; print(json.dumps({"key": sys.argv[1], "value": sys.argv[2]}))' "$1" "$2")" >/dev/null || fail "set $1"; }
# A setting as the back end reads it; a key from the keyring, where the
# back end keeps it.
setting() {
  invoke get_settings_projection | python3 -c '
import json, sys
entries = {e["key"]: e["value"] for e in json.load(sys.stdin)["entries"]}
print(entries.get(sys.argv[1], ""))' "$1"
}
keyring() { secret-tool lookup service com.morvai.brindlequay.settings account "$1" 2>/dev/null || true; }
# Waits up to 30 s for a condition (a command) to hold.
await() { wait_until 30 "$@"; }
is() { [[ "$("${@:2}")" == "$1" ]]; }

# Fields are typed into with type_into (window_waits.sh), which waits until
# what was typed is on the screen; the field keeps the focus. leave leaves
# it with Tab, as a person moving on does (what it stores is waited for
# after it).
leave() { xdotool key Tab; }

url=http://127.0.0.1:8805/v1
set_setting ai.enabled 1
set_setting llm.model.base_url https://old.example/v1
set_setting llm.feature_overrides.v1 '{"ask_book_answer":{"anthropic_compatible":false,"api_key":"","base_url":"","model":""}}'
set_setting tts.provider custom
set_setting tts.base_url http://127.0.0.1:9/v1

run_program
after_input xdotool key ctrl+comma || fail "Ctrl+, showed no settings"
# Settings → AI.
press 75 358
shot ai

# Base URL, left with Tab: stored whole, and the field holds it.
type_into 590 221 "$url"
shot ai-base-url-typed
leave
await is "$url" setting llm.model.base_url || fail "Base URL stored as '$(setting llm.model.base_url)'"
# The field still holds the whole address: a key typed at its end after
# the save lands after it.
xdotool mousemove 590 221 click 1
after_input xdotool key End type --delay 15 "/x" || fail "the typing at the end of Base URL showed nothing"
leave
await is "$url/x" setting llm.model.base_url || fail "Base URL after its own save: '$(setting llm.model.base_url)'"

# The API key, left with Tab: in the keyring, the field empty.
type_into 590 336 sk-typed-5150-abcdef
leave
wait_until_screen_settles
shot ai-key-left
await is sk-typed-5150-abcdef keyring llm.model.api_key || fail "the key left with Tab was not stored"

# The answer model's fields: the model, its base URL and its key, each in
# the overrides the back end keeps.
answer() { setting llm.feature_overrides.v1 | python3 -c 'import json,sys; print(json.load(sys.stdin)["ask_book_answer"][sys.argv[1]])' "$1"; }
type_into 590 515 answer-model-large-2
leave
await is answer-model-large-2 answer model || fail "answer model stored as '$(answer model)'"
type_into 590 572 "$url"
leave
await is "$url" answer base_url || fail "answer base URL stored as '$(answer base_url)'"
type_into 590 630 sk-answer-7788
leave
wait_until_screen_settles
shot ai-answer-left
await is sk-answer-7788 answer api_key || fail "answer key stored as '$(answer api_key)'"

# Settings → Read aloud: the service address, its key and a voice id.
press 75 538
shot read-aloud
type_into 590 270 "$url"
leave
await is "$url" setting tts.base_url || fail "speech address stored as '$(setting tts.base_url)'"
type_into 590 328 sk-speech-9911
leave
await is sk-speech-9911 keyring tts.api_key || fail "the speech key left with Tab was not stored"
# A voice id of one's own, under the list of voices.
type_into 614 522 harbour-voice-2
leave
wait_until_screen_settles
shot read-aloud-left
await is harbour-voice-2 setting tts.voice || fail "voice id stored as '$(setting tts.voice)'"
stop_program
echo "settings fields window: ok (screenshots in $ARTIFACTS)"
