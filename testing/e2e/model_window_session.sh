# Sourced first by the window tests of the AI features, run as
# `TEST PROGRAM BQ NODE MODEL_SERVER ARTIFACTS`, with the tools each needs
# named after those five:
#   source "$(dirname "$0")/model_window_session.sh" "$1" "$2" "$3" "$4" "$5" TOOL...
# Skips the test (exit 77) when a tool is missing; runs it again inside a
# session bus of its own, where keyring_window_session.sh gives it a
# private keyring, the window program and bq-invoke (`invoke`); then
# `set_setting`, and the loopback model server with the settings that point
# the program at it.
PROGRAM="$1"
BQ="$2"
NODE="$3"
MODEL_SERVER="$4"
ARTIFACTS="$5"
for tool in "${@:6}"; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done
# The test's own arguments, for the run again in the keyring's session.
set -- "${@:1:5}"
source "$(dirname "${BASH_SOURCE[0]}")/keyring_window_session.sh"

# Sets the setting KEY to VALUE through bq-invoke: set_setting KEY VALUE
set_setting() { invoke update_setting "{\"key\":\"$1\",\"value\":\"$2\"}" >/dev/null || fail "set $1"; }
# Starts the model server on a port of its own choosing: PORT, and
# server_pid for the clean-up.
start_model_server() {
  "$NODE" "$MODEL_SERVER" --port 0 >"$WORK/server.out" 2>&1 &
  server_pid=$!
  wait_until 10 server_listens "$WORK/server.out" || true
  PORT=$(sed -n 's/^listening //p' "$WORK/server.out")
  [[ -n "$PORT" ]] || fail "the model server did not start"
}
# Turns the AI features on, with the model server's small model reached
# with API key KEY: use_model_server KEY
use_model_server() {
  set_setting ai.enabled 1
  set_setting llm.model.base_url "http://127.0.0.1:$PORT/v1"
  set_setting llm.model.api_key "$1"
  set_setting llm.model.model loopback-small
}
