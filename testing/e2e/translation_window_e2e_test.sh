#!/usr/bin/env bash
# End to end in the real program, under a private keyring, against the
# loopback model server:
# - a pandoc EPUB's chapter translated to Simplified Chinese from the top
#   bar's Translate: each paragraph is a batch of its own, answered one
#   after the other, so the translations appear under their paragraphs
#   batch by batch (screenshots part-way and done); the selection menu's
#   Translate answers in a popover;
# - a wrong key, a 429 and a dropped connection fail only the blocks they
#   hit, shown failed with Retry, and keep every stored translation; Retry
#   with the server well again translates the rest;
# - the theme editor's "Describe a change" with "warm sepia, larger
#   headings" changes the preview, nothing is installed before Save, and
#   Save installs the package;
# - the reading home shows the AI profile's state beside Refresh;
# - bq-invoke prints one JSON value a line while a section translates;
# - the API key is nowhere in the data directory, the log or stderr.
# Screenshots of each step are left in ARTIFACTS for a person to look at.
#   translation_window_e2e_test.sh PROGRAM BQ_INVOKE NODE MODEL_SERVER ARTIFACTS
set -euo pipefail

source "$(dirname "$0")/model_window_session.sh" "$1" "$2" "$3" "$4" "$5" Xvfb xdotool import dbus-run-session dbus-send gnome-keyring-daemon pandoc curl python3 sqlite3
shot() { import -window root "$ARTIFACTS/translation-window-$1.png"; }

key=sk-translate-7719
script() {
  curl -sf -X PUT --data "$1" "http://127.0.0.1:$PORT/__control/script" >/dev/null || fail "script: $1"
}
start_model_server

# A chapter of a heading and 30 short paragraphs: the section goes to the
# model in a few batches of up to ten blocks.
paragraphs=30
{
  echo '# The Quay'
  echo
  for p in $(seq 1 $paragraphs); do
    echo "P$p. The tide came in over the stones, and the lamps along the quay came on one by one."
    echo
  done
} >"$WORK/quay.md"
pandoc "$WORK/quay.md" --metadata title="Quay" -o "$WORK/quay.epub"
invoke --wait import_and_process_books "{\"filePaths\":[\"$WORK/quay.epub\"]}" >/dev/null || fail "import"
use_model_server "$key"
set_setting ai.max_request_concurrency 1

# Every batch answered after `delay` ms with each block's translation; the
# rules before it (faults for the batches holding one paragraph) win.
well() { # delay
  echo '{"marker":"reader_translate_batch_request","reply":{"translate_blocks":"潮水漫过石阶——第"},"fault":{"head_delay_ms":'"$1"'}},{"marker":"<source_text>","reply":{"text":"潮水漫过石阶。"}}'
}
script '{"api_key":"'$key'","rules":['"$(well 3000)"']}'

requests() { curl -sf "http://127.0.0.1:$PORT/__control/log" | grep -o '"seq":' | wc -l; }
count() { sqlite3 "$DATA/data.db" "SELECT count(*) FROM book_translation_blocks WHERE status = '$1' AND target_locale = '$2'"; }
blocks_are() { [[ $(count "$1" "$2") -eq $3 ]]; }
# Runs the command until it holds, for up to 60 s: what the model's answers
# store shows in the database once they have come, however loaded the machine.
within_a_minute() { wait_until 60 "$@"; }

# --- The reader: the section batch by batch, then the selection.
hover_top() { after_input -t 5 xdotool mousemove 300 20 || true; }
book=$(sql "SELECT uuid FROM books LIMIT 1")
place() { sql "SELECT coalesce(last_cfi, '') FROM book_stats WHERE book_uuid = '$book'"; }
place_is_not() { [[ "$(place)" != "$1" ]]; }
run_program
# The unfinished book, then Right past pandoc's title page.
open_by xdotool mousemove 115 556 click 1
opened=$(place)
xdotool key Right
wait_until 30 place_is_not "$opened" || true
wait_until_screen_settles
# Translate, Simplified Chinese from the list of targets (the interface's
# English is chosen at first), then Translate this section.
press 334 21
shot menu
press 766 81
press 713 107
xdotool mousemove 724 127 click 1
# Part-way: some batches stored, one after the other, 3 s apart.
some_done() { (($(count done zh-Hans) >= 1)); }
wait_until 60 some_done || true
xdotool mousemove 300 20
wait_until_screen_settles || true
shot part-way
n=$(count done zh-Hans)
[[ "$n" -ge 1 && "$n" -le $((paragraphs)) ]] || fail "part-way: $n blocks stored, wanted some but not all"
within_a_minute blocks_are done zh-Hans $((paragraphs + 1)) || true
after_input -t 5 xdotool mousemove 300 320 || true
shot done
[[ $(count done zh-Hans) -eq $((paragraphs + 1)) ]] || fail "done: $(count done zh-Hans) blocks stored"
# "tide" in the first paragraph, then the menu's Translate (the menu kept
# inside the window starts at its left margin).
after_input xdotool mousemove 133 229 click --repeat 2 1 || fail "the double click showed no menu"
shot selection-menu
xdotool mousemove 381 187 click 1
selection_sent() { grep -q 'source_text' < <(curl -sf "http://127.0.0.1:$PORT/__control/log"); }
wait_until 30 selection_sent || true
wait_until_screen_settles
shot selection
selection_sent || fail "the selection was not sent"
press 307 295
# Three highlights (the first colour of the menu): evidence for the
# reading profile's analysis below.
highlights=0
for y in 332 436 540; do
  after_input xdotool mousemove 133 "$y" click --repeat 2 1 || fail "the double click at $y showed no menu"
  xdotool mousemove 27 $((y - 41)) click 1
  highlights=$((highlights + 1))
  wait_for_sql "SELECT count(*) FROM book_highlights WHERE deleted_at IS NULL" $highlights 30 || fail "the menu's colour stored no highlight at $y"
  wait_until_screen_settles
done
# Translate the whole book: a job for the book in the target language.
press 334 21
xdotool mousemove 724 165 click 1
wait_for_sql "SELECT count(*) FROM book_translation_jobs WHERE target_locale = 'zh-Hans'" 1 30 || true
wait_until_screen_settles
shot book-job
[[ $(sql "SELECT count(*) FROM book_translation_jobs WHERE target_locale = 'zh-Hans'") -eq 1 ]] || fail "no translation job for the book"
press 334 21

# --- Faults: into Japanese, a 429 for the batch and the block of P3, a
# dropped connection for those of P12; the other blocks are stored.
faults='{"marker":"<![CDATA[P3. ","reply":{"error":"rate_limited","retry_after":0}},{"marker":"<source_text>\nP3.","reply":{"error":"rate_limited","retry_after":0}},{"marker":"<![CDATA[P12. ","reply":{"text":"cut"},"fault":{"cut_in_tool_calls":true}},{"marker":"<source_text>\nP12.","reply":{"text":"cut"},"fault":{"cut_in_tool_calls":true}}'
script '{"api_key":"'$key'","rules":['"$faults,$(well 500)"']}'
press 334 21
press 766 81
press 683 199
xdotool mousemove 842 235 click 1
# P3 and P12 fail, every other block is stored: every block has its outcome.
within_a_minute eval 'blocks_are failed ja 2 && blocks_are done ja $((paragraphs - 1))' || true
hover_top
shot faults
[[ $(count failed ja) -eq 2 ]] || fail "faults: $(count failed ja) blocks failed, wanted P3 and P12"
[[ $(count done ja) -eq $((paragraphs - 1)) ]] || fail "faults: $(count done ja) blocks stored"
[[ $(count done zh-Hans) -eq $((paragraphs + 1)) ]] || fail "faults: the stored Chinese translations changed"
# A wrong key: Retry fails the two again and loses nothing.
script '{"api_key":"sk-other","rules":['"$(well 0)"']}'
asked=$(requests)
xdotool mousemove 501 62 click 1
# The retry has been refused once the model was asked again and the two
# blocks are failed again.
asked_again() { (($(requests) > asked)) && blocks_are failed ja 2; }
within_a_minute asked_again || true
hover_top
shot wrong-key
[[ $(count failed ja) -eq 2 && $(count done ja) -eq $((paragraphs - 1)) ]] || fail "wrong key: $(count failed ja) failed, $(count done ja) stored"
# Well again: Retry sends only the two.
script '{"api_key":"'$key'","rules":['"$(well 0)"']}'
curl -sf -X POST "http://127.0.0.1:$PORT/__control/reset" >/dev/null
xdotool mousemove 501 62 click 1
within_a_minute blocks_are done ja $((paragraphs + 1)) || true
hover_top
shot retried
[[ $(count done ja) -eq $((paragraphs + 1)) ]] || fail "retry: $(count done ja) stored"
[[ $(requests) -le 3 ]] || fail "retry asked the model $(requests) times for two blocks"

# --- The theme editor: "Describe a change", the preview, then Save.
css='body { background-color: #f4ecd8; color: #5b4636; } h1, h2 { font-size: 2.2em; color: #704214; }'
python3 - "$key" "$css" >"$WORK/theme-script.json" <<'PY'
import json, sys
key, css = sys.argv[1], sys.argv[2]
def turn(call):
    return {"times": 1, "reply": {"text": json.dumps({"tool_calls": [call]})}, "fault": {"head_delay_ms": 800}}
print(json.dumps({"api_key": key, "rules": [
    turn({"name": "theme.read", "arguments": {}}),
    turn({"name": "theme.update", "arguments": {"edits": [{"field": "commonCss", "value": css}]}}),
    turn({"name": "theme.finish", "arguments": {"summary": "Warm sepia pages with larger brown headings"}})]}))
PY
curl -sf -X PUT --data @"$WORK/theme-script.json" "http://127.0.0.1:$PORT/__control/script" >/dev/null || fail "theme script"
press 31 21
press 32 646
press 122 178
press 761 157
shot theme-before
xdotool mousemove 550 210 click 1
after_input xdotool type --delay 20 "warm sepia, larger headings" || fail "the description took no text"
asked=$(requests)
after_input xdotool mousemove 319 253 click 1 || fail "Describe a change showed nothing"
shot theme-running
# The model's three turns (read, update, finish) answered, the preview drawn.
turns_answered() { (($(requests) >= asked + 3)); }
within_a_minute turns_answered || true
wait_until_screen_settles
shot theme-preview
grep -q 'warm sepia, larger headings' < <(curl -sf "http://127.0.0.1:$PORT/__control/log") || fail "the description did not reach the model"
packages() { find "$DATA/ReaderThemePackages" -name '*.bqtheme' 2>/dev/null | wc -l; }
[[ $(packages) -eq 0 ]] || fail "a package was installed before Save"
xdotool mousemove 550 600
for _ in $(seq 40); do xdotool click 5; done
wait_until_screen_settles
xdotool mousemove 797 616 click 1
installed() { [[ $(packages) -eq 1 ]]; }
wait_until 30 installed || true
wait_until_screen_settles
shot theme-saved
[[ $(packages) -eq 1 ]] || fail "Save installed $(packages) packages"
grep -q 'f4ecd8' < <(unzip -p "$DATA"/ReaderThemePackages/*.bqtheme 2>/dev/null) || grep -rq 'f4ecd8' "$DATA/ReaderThemePackageCache" || fail "the package lacks the model's stylesheet"

# --- The reading home: the AI profile's state beside Refresh, before and
# after a refresh whose analysis the server answers.
press 820 52
shot home-profile
[[ $(sql "SELECT count(*) FROM user_profile_evidence WHERE source_type = 'highlight'") -ge 3 ]] || fail "the three highlights are not profile evidence"
profiles=$(python3 -c 'import json; print(json.dumps({"version": 1, "profiles": {k: {"traits": [{"label": "close reader"}], "confidence": 0.7} for k in ["question_style_profile", "writing_style_profile", "interpretive_attention_profile", "curiosity_profile", "book_preference_profile", "reading_behavior_profile", "negative_preference_profile"]}}))')
python3 - "$key" "$profiles" >"$WORK/profile-script.json" <<'PY'
import json, sys
print(json.dumps({"api_key": sys.argv[1], "rules": [{"reply": {"text": sys.argv[2]}, "fault": {"head_delay_ms": 500}}]}))
PY
curl -sf -X PUT --data @"$WORK/profile-script.json" "http://127.0.0.1:$PORT/__control/script" >/dev/null || fail "profile script"
after_input xdotool mousemove 612 493 click 1 || fail "Refresh showed nothing"
shot home-profile-refreshing
within_a_minute eval '(($(sql "SELECT count(*) FROM user_ai_profile_snapshots") >= 1))' || true
shot home-profile-refreshed
[[ $(sql "SELECT count(*) FROM user_ai_profile_snapshots") -ge 1 ]] || fail "the refresh stored no AI profile"
stop_program

# --- bq-invoke: every line it prints while a section translates is JSON.
script '{"api_key":"'$key'","rules":['"$(well 200)"']}'
book=$(sql "SELECT uuid FROM books LIMIT 1")
blocks=$(python3 -c 'import json; print(json.dumps([{"block_index": i, "source_text": f"Line {i} of the headless section."} for i in range(12)]))')
invoke translate_reader_section_command '{"request":{"book_uuid":"'"$book"'","source_revision":"headless","target_locale":"fr","section_index":9,"href":null,"book_title":null,"book_author":null,"blocks":'"$blocks"'},"progressToken":"t-1"}' >"$WORK/invoke.out" || fail "headless translation: $(tail -3 "$WORK/invoke.out")"
python3 - "$WORK/invoke.out" <<'PY' || fail "a bq-invoke line is not JSON"
import json, sys
lines = open(sys.argv[1], encoding='utf-8').read().splitlines()
assert lines, "no output"
for line in lines:
    json.loads(line)
assert any('"reader_translation_progress"' in line for line in lines)
PY

# --- The key is stored in the keyring only.
if grep -ra -- "$key" "$DATA" "$WORK/window.log" "$WORK/invoke.log" "$WORK/invoke.out" >/dev/null; then fail "the key was written in the clear"; fi
echo "translation window: ok (screenshots in $ARTIFACTS)"
