#!/usr/bin/env bash
# A reader concept lookup through the program's own commands, under a
# gnome-keyring of its own: for each wire protocol the explanation streams
# from the loopback model server to "done"; the API key is found neither in
# the data directory nor in the log (with the model trace on); a base URL
# typed for a model list gets the stored key only when it names the stored
# endpoint; a key bound for a public host over plain http is refused.
set -euo pipefail
bq_invoke=$1
node=$2
server_script=$3

if [[ -z "${BQ_PRIVATE_KEYRING_SESSION:-}" ]]; then
  for tool in dbus-run-session dbus-send gnome-keyring-daemon curl; do
    command -v "$tool" >/dev/null || { echo "missing $tool"; exit 1; }
  done
  export BQ_PRIVATE_KEYRING_SESSION=1
  exec dbus-run-session -- bash "$0" "$@"
fi

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
source "$(dirname "$0")/../secrets/private_keyring.sh"
start_private_keyring "$work"
pids+=("$keyring_pid")

key=sk-concept-keyring-9321
# Starts a model server that wants `key`; sets the variable named $1 to its port.
start_server() {
  local out="$work/server-$1.out"
  printf '{"api_key":"%s","rules":[{"marker":"Ishmael","reply":{"deltas":["A ","narrator"," of the sea."]}}]}' \
    "$key" >"$work/script-$1.json"
  "$node" "$server_script" --port 0 --script "$work/script-$1.json" >"$out" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do
    grep -q '^listening ' "$out" 2>/dev/null && break
    sleep 0.1
  done
  printf -v "$1" '%s' "$(sed -n 's/^listening //p' "$out")"
}
start_server stored
start_server typed
[[ -n "$stored" && -n "$typed" ]] || { echo "the model servers did not start"; exit 1; }

data="$work/data"
log="$work/bq-invoke.log"
request='{"text":"Ishmael","book_title":"Moby-Dick","locale":"en"}'
batch() { "$bq_invoke" --data-dir "$data" --wait --batch - 2>>"$log"; }
export BRINDLEQUAY_LLM_TRACE=1

for protocol in openai anthropic google; do
  out=$(printf '%s\n' \
    '{"key":"ai.enabled","value":"1"}' \
    "{\"key\":\"llm.model.base_url\",\"value\":\"http://127.0.0.1:$stored/v1\"}" \
    "{\"key\":\"llm.model.api_key\",\"value\":\"$key\"}" \
    '{"key":"llm.model.model","value":"loopback-small"}' \
    "{\"key\":\"llm.model.protocol\",\"value\":\"$protocol\"}" | sed 's/^/update_setting /'
    printf 'start_reader_selection_concept_stream {"streamId":"s-%s","request":%s}\n' "$protocol" "$request") 
  events=$(batch <<<"$out" | grep '"event":"ai_action_stream"' || true)
  phases=$(sed -n 's/.*"phase":"\([a-z]*\)".*/\1/p' <<<"$events" | tr '\n' ' ')
  [[ "$phases" == "loading delta delta delta done " ]] ||
    { echo "$protocol: phases $phases"; echo "$events"; cat "$log"; exit 1; }
  grep -q '"full_text":"A narrator of the sea."' <<<"$events" ||
    { echo "$protocol: no whole text"; echo "$events"; exit 1; }
done

# The model list: the stored endpoint gets the stored key, a typed one not.
models=$(printf '%s\n' \
  'update_setting {"key":"llm.model.protocol","value":"openai"}' \
  'list_llm_models_command {"request":{}}' \
  "list_llm_models_command {\"request\":{\"base_url\":\"http://127.0.0.1:$typed/v1\"}}" \
  'list_llm_models_command {"request":{"base_url":"http://models.example.com/v1","api_key":"sk-typed"}}' |
  batch | grep -v '^{"event":' || true)  # two of the lists fail on purpose
mapfile -t replies <<<"$models"
[[ "${replies[1]}" == *'"id":"loopback-small"'* ]] || { echo "stored list: ${replies[1]}"; exit 1; }
[[ "${replies[2]}" == *"401"* || "${replies[2]}" == *"api key"* ]] ||
  { echo "typed list: ${replies[2]}"; exit 1; }
[[ "${replies[3]}" == *"use https"* ]] || { echo "public http: ${replies[3]}"; exit 1; }
typed_log=$(curl -sf "http://127.0.0.1:$typed/__control/log")
if grep -q -- "$key" <<<"$typed_log"; then
  echo "the stored key went to a typed host"
  exit 1
fi

# A lookup whose answer stalls holds no library lock: a library page
# answers at once meanwhile. The program then exits while the server still
# stalls: the exit ends the waiting call instead of waiting it out.
curl -sf -X PUT --data '{"api_key":"'"$key"'","rules":[{"reply":{"text":"x"},"fault":{"stall_head":true}}]}' \
  "http://127.0.0.1:$typed/__control/script" >/dev/null
python3 - "$bq_invoke" "$data" "$typed" "$request" "${pids[2]}" 2>>"$log" <<'PY' || exit 1
import json, os, signal, subprocess, sys, time
bq, data, port, request, server = sys.argv[1:6]
p = subprocess.Popen([bq, "--data-dir", data, "--batch", "-"], stdin=subprocess.PIPE,
                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, bufsize=1)
def call(line):
    p.stdin.write(line + "\n"); p.stdin.flush()
    while True:
        reply = p.stdout.readline()
        if not reply.startswith('{"event"'):
            return reply
call('update_setting {"key":"llm.model.base_url","value":"http://127.0.0.1:%s/v1"}' % port)
call('start_reader_selection_concept_stream {"streamId":"stalled","request":%s}' % request)
time.sleep(0.5)
started = time.monotonic()
page = call('get_library_shelf_page {"field":"manual","order":"asc"}')
took = (time.monotonic() - started) * 1000
stopping = time.monotonic()
p.stdin.close()
try:
    p.wait(timeout=30)
except subprocess.TimeoutExpired:
    p.kill()
    sys.exit("the program did not exit within 30 s while a lookup waited for its answer")
exited = time.monotonic() - stopping
os.kill(int(server), signal.SIGTERM)
if '"items"' not in page or took >= 100:
    sys.exit(f"a library page took {took:.0f} ms during a stalled lookup: {page}")
PY

if grep -ra -- "$key" "$data" "$log" >/dev/null; then
  echo "the key was written in the clear:"
  grep -rla -- "$key" "$data" "$log"
  exit 1
fi
echo ok
