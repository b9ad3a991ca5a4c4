#!/usr/bin/env bash
# The speech service commands through the program's own command line, under
# a gnome-keyring of its own (run by with_private_keyring.sh), against the loopback speech server:
# - a legacy `tts.provider` (a preset id) is rewritten at start and read-aloud
#   then uses the service;
# - a sentence is synthesised into the audio cache as real speech (sox), a
#   second call is a cache hit, and a changed key alone keeps the path;
# - the API key is in no table, file, log or error text;
# - a key bound for a public host over plain http is refused, naming https;
# - with the preset hosts mapped to 127.0.0.1 in a private mount namespace
#   (/etc/hosts bind-mounted), each host selects its service's protocol.
set -euo pipefail
bq_invoke=$1
node=$2
server_script=$3

for tool in curl sqlite3 soxi unshare; do
  command -v "$tool" >/dev/null || { echo "missing $tool"; exit 1; }
done

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

key=sk-speech-keyring-5127
printf '{"api_key":"%s"}' "$key" >"$work/script.json"
"$node" "$server_script" --port 0 >"$work/server.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  grep -q '^listening ' "$work/server.out" 2>/dev/null && break
  sleep 0.1
done
port=$(sed -n 's/^listening //p' "$work/server.out")
[[ -n "$port" ]] || { echo "the speech server did not start"; exit 1; }
control() { curl -sf -X "$1" ${3:+--data "$3"} "http://127.0.0.1:$port/__control/$2"; }
control PUT script "{\"api_key\":\"$key\"}" >/dev/null

data="$work/data"
log="$work/bq-invoke.log"
batch() { "$bq_invoke" --data-dir "$data" --wait --batch - 2>>"$log" | grep -v '^{"event":' || true; }
fail() { echo "$*"; echo "--- log"; cat "$log"; exit 1; }

# A first start makes the library; the legacy form is then written as an
# older version stored it.
printf 'list_tts_provider_presets {"locale":"en"}\n' | batch >/dev/null
sqlite3 "$data/data.db" \
  "INSERT INTO settings (key, value, updated_at) VALUES ('tts.provider', 'OpenAI', 77)
     ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = 77;
   INSERT INTO settings (key, value, updated_at) VALUES ('tts.base_url', 'http://127.0.0.1:$port/v1', 77)
     ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = 77;"

sentence='{"session_id":"s1","generation":4,"sentence_id":"mark-7","text":"The whale surfaced beside the ship."}'
replies=$(printf '%s\n' \
  "update_setting {\"key\":\"tts.api_key\",\"value\":\"$key\"}" \
  'update_setting {"key":"tts.model","value":"tts-1"}' \
  'update_setting {"key":"tts.voice","value":"alloy"}' \
  "synthesize_tts_sentence_command {\"request\":$sentence}" \
  'update_setting {"key":"tts.api_key","value":"sk-another-key"}' \
  "synthesize_tts_sentence_command {\"request\":$sentence}" | batch)
mapfile -t lines <<<"$replies"
[[ "$(sqlite3 "$data/data.db" "SELECT value || ' ' || updated_at FROM settings WHERE key = 'tts.provider'")" == "custom 77" ]] ||
  fail "the legacy provider was not rewritten at start"
first=${lines[3]}
second=${lines[5]}
[[ "$first" == '{"session_id":"s1","generation":4,"sentence_id":"mark-7","path":"'* ]] || fail "synthesis: $first"
path=$(sed -n 's/.*"path":"\([^"]*\)".*/\1/p' <<<"$first")
[[ "$path" == "$data/cache/tts/"*.mp3 && -s "$path" ]] || fail "no cached entry at $path"
[[ "$second" == "$first" ]] || fail "a changed key alone changed the cached entry: $second"
seconds=$(soxi -D "$path")
python3 -c "import sys; sys.exit(0 if float('$seconds') > 1.0 else 1)" || fail "audio of $seconds s"
[[ "$(control GET log | grep -o '/v1/audio/speech' | wc -l)" == 1 ]] || fail "the cache hit called the service"

# A public host over plain http gets no key.
refused=$(printf '%s\n' \
  "update_setting {\"key\":\"tts.api_key\",\"value\":\"$key\"}" \
  'update_setting {"key":"tts.base_url","value":"http://speech.example.com/v1"}' \
  "synthesize_tts_sentence_command {\"request\":$sentence}" | batch | tail -1)
[[ "$refused" == *"use https"* ]] || fail "public plain http: $refused"

# The preset hosts, mapped to this computer in a private mount namespace.
# A name is a private host once it resolves, so the confirmation is given.
cat /etc/hosts >"$work/hosts"
printf '127.0.0.1 api.elevenlabs.io api.xiaomimimo.com openspeech.bytedance.com api.siliconflow.cn\n' >>"$work/hosts"
hosts_run() {
  unshare --mount --propagation private bash -c \
    'mount --bind "$1" /etc/hosts && shift && "$@"' _ "$work/hosts" "$@"
}
hosts_batch() {
  hosts_run "$bq_invoke" --data-dir "$data" --wait --batch - 2>>"$log" | grep -v '^{"event":' || true
}
for row in \
  "api.elevenlabs.io/v1|eleven_v3|Rachel|/v1/text-to-speech/Rachel" \
  "api.xiaomimimo.com/v1|mimo-v2.5-tts|Mia|/v1/chat/completions" \
  "openspeech.bytedance.com/api/v3/tts/unidirectional|seed-tts-2.0||/api/v3/tts/unidirectional" \
  "api.siliconflow.cn/v1|FunAudioLLM/CosyVoice2-0.5B|FunAudioLLM/CosyVoice2-0.5B:anna|/v1/audio/speech"; do
  IFS='|' read -r base model voice route <<<"$row"
  host=${base%%/*}
  control POST reset >/dev/null
  reply=$(printf '%s\n' \
    'update_setting {"key":"tts.private_http_confirmed","value":"1"}' \
    "update_setting {\"key\":\"tts.base_url\",\"value\":\"http://$host:$port/${base#*/}\"}" \
    "update_setting {\"key\":\"tts.model\",\"value\":\"$model\"}" \
    "update_setting {\"key\":\"tts.voice\",\"value\":\"${voice:-zh_female_vv_uranus_bigtts}\"}" \
    "synthesize_tts_sentence_command {\"request\":{\"session_id\":\"s\",\"generation\":1,\"sentence_id\":\"m\",\"text\":\"Hello from $host.\"}}" |
    hosts_batch | tail -1)
  [[ "$reply" == *'"mime_type":"audio/mpeg"'* ]] || fail "$host: $reply"
  grep -q "\"path\":\"$route\"" <<<"$(control GET log)" || fail "$host did not choose $route: $(control GET log)"
done
# Without the confirmation the same private name gets no key.
unconfirmed=$(printf '%s\n' \
  'update_setting {"key":"tts.private_http_confirmed","value":"0"}' \
  "synthesize_tts_sentence_command {\"request\":$sentence}" | hosts_batch | tail -1)
[[ "$unconfirmed" == *"use https"* ]] || fail "unconfirmed private host: $unconfirmed"

# The key is in no table, file or log line.
if grep -rqa -- "$key" "$data" "$log"; then
  fail "the API key was written in the clear: $(grep -rla -- "$key" "$data" "$log")"
fi
if grep -q -- "$key" < <(sqlite3 "$data/data.db" .dump); then fail "the API key is in a table"; fi
echo "1 passed, 0 failed"
