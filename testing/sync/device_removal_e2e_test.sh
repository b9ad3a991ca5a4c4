#!/usr/bin/env bash
# Two devices through lighttpd; B removes A from the device list while A is
# not running. A's next run says that it was removed on another device, and
# says it once; A is on B's list again after B's next run.
# Needs root for the mount namespace; skipped (77) otherwise.
set -euo pipefail
BQ="$1"
source "$(dirname "${BASH_SOURCE[0]}")/sync_devices.sh"

# A completed run of device $1: its completion and error code.
run() {
  local reply
  reply="$(run_until_completed "$1")"
  reply_value "$reply" 0 'r["completion"], r["user_error_code"]'
}
listed_on() {
  device "$1" 'list_cloud_sync_devices null' |
    python3 -c 'import json,sys; print(" ".join(sorted(d["device_uuid"] for d in json.loads(sys.stdin.readline())["devices"])))'
}

start_server lighttpd
connect_webdav A B
uuid_a="$(device A 'list_cloud_sync_devices null' | python3 -c 'import json,sys; print(json.loads(sys.stdin.readline())["current_device_uuid"])')"
[[ "$(run A)" == "('completed', None)" ]] || fail "A's first run"
[[ "$(run B)" == "('completed', None)" ]] || fail "B's first run"
[[ "$(listed_on B)" == *"$uuid_a"* ]] || fail "A is not on B's list"

out="$(device B "remove_cloud_sync_device {\"deviceUuid\":\"$uuid_a\"}")"
[[ "$(reply_value "$out" 0 'r["deleted_at"] is not None')" == True ]] || fail "B's removal: $out"
[[ "$(listed_on B)" != *"$uuid_a"* ]] || fail "A is still on B's list"
[[ "$(run B)" == "('completed', None)" ]] || fail "B's run after the removal"

out="$(run_until_completed A)"
[[ "$(reply_value "$out" 0 'r["user_error_code"]')" == device_removed_elsewhere ]] ||
  fail "A's run does not say it was removed: $out"
[[ "$(reply_value "$out" 0 'r["user_message_en"]')" == *"removed from the device list on another device"* ]] ||
  fail "A's message: $(reply_value "$out" 0 'r["user_message_en"]')"
echo "A's run: $(reply_value "$out" 0 'r["user_message_en"]')"
next="$(run A)"
[[ "$next" == "('completed', None)" ]] || fail "A's next run: $next"
[[ "$(run B)" == "('completed', None)" ]] || fail "B's run after A's return"
[[ "$(listed_on B)" == *"$uuid_a"* ]] || fail "A is not back on B's list"
echo "PASS"
