#!/usr/bin/env bash
# A device killed (kill -9) while it published its head, whose head on the
# server is then left damaged (cut short, emptied, not a head at all): its
# next runs, each asked for by the user as the window does on every change,
# rebuild the head within two runs, say why the one held back was, and the
# note the dead run was sending reaches the other device. Before, every run
# the user asked for took its turn ahead of the repair and was held back on
# the same damaged head for good.
# The same damages made while the device has nothing to send are rebuilt
# by its next runs too, instead of being read around for good.
# Needs root for the mount namespace; skipped (77) otherwise.
set -euo pipefail
BQ="$1"
FAULT_SERVER="$2"
source "$(dirname "${BASH_SOURCE[0]}")/sync_devices.sh"


start_server lighttpd
start_proxy
note A "Before the kill"
connect_through_proxy
writer="$(sql A "SELECT value FROM cloud_sync_state WHERE key LIKE 'cloud.sync.writer.%.id'")"
[[ -n "$writer" ]] || fail "A has no writer id"
head_file="$WORK/server-lighttpd/root/Brindlequay/v3/heads/$writer.json"
[[ -f "$head_file" ]] || fail "A's head is not on the server"

# The damages, each a command over the head file.
declare -A damages=(
  [cut]='head -c $(($(stat -c %s "$1") / 2)) "$1" >"$1.t" && mv "$1.t" "$1"'
  [empty]=': >"$1"'
  [foreign]='printf "{\"format\":\"brindlequay.writer_head.v3\"}" >"$1"'
)
for damage in cut empty foreign; do
  note A "Sent at $damage"
  # The dead run's head never reaches the server: the proxy holds it.
  proxy_rules "[{\"method\":\"PUT\",\"path\":\"/v3/heads/$writer.json\",\"times\":1,\"hold\":true}]"
  manual_run A >/dev/null &
  runner=$!
  held=""
  for _ in $(seq 300); do
    held="$(proxy_log | python3 -c 'import json,sys; print(any(e["held"] for e in json.load(sys.stdin)))')"
    [[ "$held" == True ]] && break
    sleep 0.1
  done
  [[ "$held" == True ]] || fail "$damage: A's head was not held"
  kill -9 "$(cat "$WORK/A/bq.pid")"
  wait "$runner" || true
  rm -f "$WORK/A/bq.pid"
  proxy_rules '[]'
  proxy_release
  bash -c "${damages[$damage]}" _ "$head_file"

  outcomes=()
  completed=""
  for run in 1 2 3 4; do
    out="$(manual_run A)"
    outcomes+=("$(reply_value "$out" 1 'r.get("completion"), r.get("deferred_reason")')")
    if [[ "$(reply_value "$out" 1 'r.get("completion")')" == completed ]]; then
      completed=$run
      break
    fi
    # A run held back says what happened and that nothing needs doing.
    [[ "$(reply_value "$out" 1 'r.get("user_message_en") or ""')" == *"sync data on the server is damaged"* ]] ||
      fail "$damage: run $run does not say why it was held back: $out"
  done
  echo "$damage: ${outcomes[*]}"
  [[ -n "$completed" && "$completed" -le 3 ]] ||
    fail "$damage: A's runs did not complete within three runs: ${outcomes[*]}"
  python3 -c 'import json,sys; h=json.load(open(sys.argv[1])); sys.exit(h.get("writer_id") != sys.argv[2])' \
    "$head_file" "$writer" || fail "$damage: A's head on the server was not rebuilt"
  out="$(manual_run B)"
  [[ "$(reply_value "$out" 1 'r.get("completion")')" == completed ]] || fail "$damage: B's run: $out"
  [[ "$(sql B "SELECT count(*) FROM notes WHERE title = 'Sent at $damage' AND deleted_at IS NULL")" == 1 ]] ||
    fail "$damage: B does not hold the note the killed run was sending"
done

# A device with nothing to send whose head on the server is then damaged
# (no run of its own was cut short): its next runs rebuild the head all the
# same, and the other device reads the device's history again.
head_ok() {
  python3 -c 'import json,sys
try:
    h = json.load(open(sys.argv[1]))
except Exception:
    sys.exit(1)
sys.exit(not isinstance(h, dict) or h.get("writer_id") != sys.argv[2])' "$head_file" "$writer"
}
for damage in cut empty foreign; do
  note A "Idle before $damage"
  manual_run A >/dev/null
  out="$(manual_run A)"
  [[ "$(reply_value "$out" 1 'r.get("completion")')" == completed ]] || fail "idle $damage: A's run: $out"
  bash -c "${damages[$damage]}" _ "$head_file"
  outcomes=()
  repaired=""
  for run in 1 2 3; do
    out="$(manual_run A)"
    outcomes+=("$(reply_value "$out" 1 'r.get("completion"), r.get("deferred_reason")')")
    if head_ok; then
      repaired=$run
      break
    fi
  done
  echo "idle $damage: ${outcomes[*]}"
  [[ -n "$repaired" ]] || fail "idle $damage: A's head on the server was not rebuilt in three runs: ${outcomes[*]}"
  out="$(manual_run B)"
  [[ "$(reply_value "$out" 1 'r.get("completion")')" == completed ]] || fail "idle $damage: B's run: $out"
  [[ "$(sql B "SELECT count(*) FROM notes WHERE title = 'Idle before $damage' AND deleted_at IS NULL")" == 1 ]] ||
    fail "idle $damage: B does not hold A's note"
done
echo PASS
