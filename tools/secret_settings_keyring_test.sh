#!/usr/bin/env bash
# The secret settings values under a real Secret Service: a gnome-keyring of
# its own in a D-Bus session of its own, with a temporary HOME and
# XDG_RUNTIME_DIR, so the user's keyring is never touched. An API key
# written through the commands must be found by secret-tool, read back by a
# later run, and appear nowhere in the data directory or the log; without a
# reachable secret service the write fails and stores nothing.
set -euo pipefail
bq_invoke=$1

if [[ -z "${BQ_PRIVATE_KEYRING_SESSION:-}" ]]; then
  for tool in dbus-run-session dbus-send gnome-keyring-daemon secret-tool sqlite3; do
    command -v "$tool" >/dev/null || { echo "missing $tool"; exit 1; }
  done
  export BQ_PRIVATE_KEYRING_SESSION=1
  exec dbus-run-session -- bash "$0" "$@"
fi

work=$(mktemp -d)
keyring_pid=
cleanup() {
  [[ -n "$keyring_pid" ]] && kill "$keyring_pid" 2>/dev/null && wait "$keyring_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
source "$(dirname "$0")/../testing/secrets/private_keyring.sh"
start_private_keyring "$work"

key=sk-keyring-test-4711
data="$work/data"
log="$work/bq-invoke.log"
replies=$(printf '%s\n' \
  "update_setting {\"key\":\"llm.model.api_key\",\"value\":\"$key\"}" \
  'get_setting {"key":"llm.model.api_key"}' |
  "$bq_invoke" --data-dir "$data" --batch - 2>"$log" | grep -v '^{"event":')
want=$'null\n"'"$key"'"'
[[ "$replies" == "$want" ]] || { echo "unexpected replies: $replies"; cat "$log"; exit 1; }

found=$(secret-tool search service com.morvai.brindlequay.settings account llm.model.api_key 2>&1)
grep -qx "secret = $key" <<<"$found" || { echo "secret-tool did not find the key: $found"; exit 1; }

row=$(sqlite3 "$data/data.db" "SELECT '[' || value || ']' FROM settings WHERE key = 'llm.model.api_key'")
[[ "$row" == "[]" ]] || { echo "settings row holds $row"; exit 1; }

# A later run reads the key back from the keyring.
again=$("$bq_invoke" --data-dir "$data" get_setting '{"key":"llm.model.api_key"}' 2>>"$log")
[[ "$again" == "\"$key\"" ]] || { echo "read back $again"; exit 1; }

if grep -ra -- "$key" "$data" "$log" >/dev/null; then
  echo "the key was written in the clear:"
  grep -rla -- "$key" "$data" "$log"
  exit 1
fi

# No secret service: the write fails with its reason and nothing is stored.
lost=sk-nowhere-0815
set +e
reply=$(DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus" "$bq_invoke" --data-dir "$data" \
  update_setting "{\"key\":\"tts.api_key\",\"value\":\"$lost\"}" 2>>"$log")
status=$?
set -e
[[ "$status" == 1 && "$reply" == *"no desktop secret service is reachable"* ]] ||
  { echo "without a secret service: [$status] $reply"; exit 1; }
if grep -ra -- "$lost" "$data" "$log" >/dev/null; then echo "the refused key was stored"; exit 1; fi
echo ok
