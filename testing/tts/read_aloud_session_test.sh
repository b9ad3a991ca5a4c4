#!/usr/bin/env bash
# A read-aloud session through the program's own command line, under a
# gnome-keyring of its own, acting as the reader view does with the system
# voice: a Markdown book's three sentences are submitted as marked SSML,
# each one made ready, started and completed until the book ends. The
# started sentence is stored with its mark and text hash, the change notice
# names the book, and a session started in a later run is anchored there.
set -euo pipefail
bq_invoke=$1

if [[ -z "${BQ_PRIVATE_KEYRING:-}" ]]; then
  exec bash "$(dirname "$0")/../secrets/with_private_keyring.sh" bash "$0" "$@"
fi
for tool in sqlite3 sha256sum; do command -v "$tool" >/dev/null || { echo "missing $tool"; exit 1; }; done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
data="$work/data"
log="$work/bq-invoke.log"
fail() { echo "$*"; echo "--- log"; cat "$log"; exit 1; }

mkdir -p "$work/books"
printf '# Harbour\n\nGulls circled the quay. The tide turned at noon. Boats came home.\n' \
  >"$work/books/harbour.md"
"$bq_invoke" --data-dir "$data" --wait import_and_process_books \
  "{\"filePaths\":[\"$work/books/harbour.md\"]}" >/dev/null 2>>"$log"
book=$(sqlite3 "$data/data.db" "SELECT uuid FROM books")
[[ -n "$book" ]] || fail "the book was not imported"

ssml='<speak xml:lang=\"en-US\"><p><mark name=\"s0\"/>Gulls circled the quay. <mark name=\"s1\"/>The tide turned at noon. <mark name=\"s2\"/>Boats came home.</p></speak>'
texts=("Gulls circled the quay." "The tide turned at noon." "Boats came home.")
lines=(
  'update_setting {"key":"tts.provider","value":"system"}'
  "start_tts_session_command {\"sessionId\":\"v1\",\"generation\":5,\"bookUuid\":\"$book\"}"
  "submit_tts_ssml_command {\"sessionId\":\"v1\",\"requestId\":1,\"ssml\":\"$ssml\",\"sectionIndex\":0,\"locator\":\"harbour#0\"}"
)
for n in 0 1 2; do
  id="5:1:1:$n"
  lines+=(
    "synthesize_tts_sentence_command {\"request\":{\"session_id\":\"v1\",\"generation\":5,\"sentence_id\":\"$id\",\"text\":\"${texts[$n]}\",\"language\":\"en-US\"}}"
    "tts_audio_ready_command {\"sessionId\":\"v1\",\"sentenceId\":\"$id\",\"path\":\"system-voice:$id\"}"
    "tts_audio_started_command {\"sessionId\":\"v1\",\"sentenceId\":\"$id\"}"
  )
  # The view finds no section after the last one.
  [[ $n == 2 ]] && lines+=('tts_book_exhausted_command {"sessionId":"v1","requestId":2}')
  lines+=("tts_audio_completed_command {\"sessionId\":\"v1\",\"sentenceId\":\"$id\"}")
done
out=$(printf '%s\n' "${lines[@]}" | "$bq_invoke" --data-dir "$data" --wait --batch - 2>>"$log" || true)
replies=$(grep -v '^{"event":' <<<"$out" || true)
events=$(grep '^{"event":' <<<"$out" || true)

host='{"error":{"code":"tts_system_voice","message":"brindlequay.tts_config: system provider must be synthesized by the host"}}'
want=(
  'null'
  '[{"cursor_revision":1,"kind":"publish_state","state":"preparing"},{"cursor_revision":1,"kind":"request_foliate_segment","request_id":1,"mode":"from_current","anchor":null}]'
  '[{"cursor_revision":1,"kind":"publish_state","state":"buffering"},{"cursor_revision":1,"kind":"synthesize_sentence","sentence":{"id":"5:1:1:0","mark":"s0","text":"Gulls circled the quay.","language":"en-US"}}]'
  "$host"
  '[{"cursor_revision":1,"kind":"play_audio","sentence_id":"5:1:1:0","path":"system-voice:5:1:1:0"}]'
  '[{"cursor_revision":1,"kind":"highlight_sentence","mark":"s0"},{"cursor_revision":1,"kind":"publish_state","state":"playing"},{"cursor_revision":1,"kind":"synthesize_sentence","sentence":{"id":"5:1:1:1","mark":"s1","text":"The tide turned at noon.","language":"en-US"}}]'
  '[{"cursor_revision":1,"kind":"publish_state","state":"buffering"}]'
  "$host"
  '[{"cursor_revision":1,"kind":"play_audio","sentence_id":"5:1:1:1","path":"system-voice:5:1:1:1"}]'
  '[{"cursor_revision":1,"kind":"highlight_sentence","mark":"s1"},{"cursor_revision":1,"kind":"publish_state","state":"playing"},{"cursor_revision":1,"kind":"synthesize_sentence","sentence":{"id":"5:1:1:2","mark":"s2","text":"Boats came home.","language":"en-US"}}]'
  '[{"cursor_revision":1,"kind":"publish_state","state":"buffering"}]'
  "$host"
  '[{"cursor_revision":1,"kind":"play_audio","sentence_id":"5:1:1:2","path":"system-voice:5:1:1:2"}]'
  '[{"cursor_revision":1,"kind":"highlight_sentence","mark":"s2"},{"cursor_revision":1,"kind":"publish_state","state":"playing"},{"cursor_revision":1,"kind":"request_foliate_segment","request_id":2,"mode":"next","anchor":null}]'
  '[]'
  '[{"cursor_revision":1,"kind":"reset_audio"},{"cursor_revision":1,"kind":"clear_highlight"},{"cursor_revision":1,"kind":"publish_state","state":"completed"}]'
)
mapfile -t got <<<"$replies"
[[ ${#got[@]} == ${#want[@]} ]] || fail "expected ${#want[@]} replies, got ${#got[@]}: $replies"
for i in "${!want[@]}"; do
  [[ "${got[$i]}" == "${want[$i]}" ]] || fail "reply $i (${lines[$i]%% *}): ${got[$i]} instead of ${want[$i]}"
done

notices=$(grep -c "\"tts_book_uuids\":\[\"$book\"\]" <<<"$events" || true)
[[ "$notices" == 3 ]] || fail "expected three change notices naming the book: $events"

hash=$(printf '%s' "${texts[2]}" | sha256sum | cut -d' ' -f1)
row=$(sqlite3 "$data/data.db" \
  "SELECT section_index || '|' || locator || '|' || sentence_mark || '|' || sentence_text_hash || '|' || cleared || '|' || sync_status FROM book_tts_progress WHERE book_uuid = '$book'")
[[ "$row" == "0|harbour#0|s2|$hash|0|pending" ]] || fail "stored progress: $row"

# A later run: the stored sentence anchors the new session's first request.
again=$("$bq_invoke" --data-dir "$data" start_tts_session_command \
  "{\"sessionId\":\"v2\",\"generation\":6,\"bookUuid\":\"$book\"}" 2>>"$log")
[[ "$again" == *'"request_id":1,"mode":"from_current","anchor":{"section_index":0,"locator":"harbour#0","sentence_mark":"s2"}}]' ]] ||
  fail "the new session was not anchored: $again"
progress=$("$bq_invoke" --data-dir "$data" get_book_tts_progress_command "{\"bookUuid\":\"$book\"}" 2>>"$log")
[[ "$progress" == "{\"book_uuid\":\"$book\",\"section_index\":0,\"locator\":\"harbour#0\",\"sentence_mark\":\"s2\",\"sentence_text_hash\":\"$hash\",\"updated_at\":"* ]] ||
  fail "get_book_tts_progress_command: $progress"
echo "1 passed, 0 failed"
