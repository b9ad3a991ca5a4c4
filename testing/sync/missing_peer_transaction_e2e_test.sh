#!/usr/bin/env bash
# One of A's transaction documents gone from the server while A is away
# (its computer off, or gone for good): only A can store it again. A device
# connected meanwhile gets the rest of the account and its own changes
# still go out; its runs look for the missing document less and less
# often, and ten minutes on the Sync page says once that the server copy
# needs attention, and the run beside it that only A can store it again,
# rather than retrying every minute for good with the same "will keep
# retrying" and nothing shown. Once A is back and stores
# the document again, the new device's next scheduled run completes with
# A's note and nothing is shown any more.
# Needs root for the mount namespace; skipped (77) otherwise.
#   missing_peer_transaction_e2e_test.sh BQ_INVOKE
set -euo pipefail
BQ="$1"
source "$(dirname "${BASH_SOURCE[0]}")/sync_devices.sh"

start_server lighttpd
connect_webdav A B
note A "Kept one"
run_until_completed A >/dev/null
note A "Kept two"
run_until_completed A >/dev/null
writer="$(sql A "SELECT value FROM cloud_sync_state WHERE key LIKE 'cloud.sync.writer.%.id'")"
file="$(grep -rl "Kept one" "$WORK/server-lighttpd/root/Brindlequay/v3/transactions/$writer" | head -1)"
[[ -n "$file" ]] || fail "A's transaction of its first note is not on the server"
cp "$file" "$WORK/original"
rm -f "$file"

# The Sync page's item for the server copy on device $1 (its clock $2 off).
recovery_item() {
  local out
  out="$(DEVICE_FAKETIME="${2:-}" device "$1" 'get_cloud_sync_activity_snapshot {}')"
  reply_value "$out" 0 '" ".join(i["status"] for i in r["items"] if i["kind"] == "remote_recovery") or "none"'
}
warnings() { sql C "SELECT count(*) FROM cloud_sync_logs WHERE stage = 'remote_reference_recovery'"; }

connect_webdav C
out="$(manual_run C)"
[[ "$(reply_value "$out" 1 'r["completion"]')" != completed ]] ||
  fail "C's run completed without A's transaction: $out"
expect_sentence "$out" 1 "the missing transaction"
echo "C meets it: $(reply_value "$out" 1 '(r["completion"], r["user_message_en"])')"
[[ "$(sql C "SELECT count(*) FROM notes WHERE title = 'Kept two' AND deleted_at IS NULL")" == 1 ]] ||
  fail "C did not get the rest of the account"
# C's own changes still go out.
note C "From C"
device C "$intent_manual" "$run_due" >/dev/null
run_until B "[[ \$(sql B \"SELECT count(*) FROM notes WHERE title = 'From C'\") == 1 ]]" "C's note"

# Ten minutes on (C's clock moved on): the scheduled run says it needs
# attention, and the next attempt is as far off as the document has been
# missing, not a minute.
offset=+700
out="$(DEVICE_FAKETIME=$offset device C "$run_due")"
echo "ten minutes on: $(reply_value "$out" 0 '(r["completion"], r["deferred_reason"], r["next_retry_at"])')"
[[ "$(recovery_item C $offset)" == warning ]] || fail "ten minutes on: the Sync page shows $(recovery_item C $offset)"
# Beside the notice, the run says the one thing it means (only A can store
# the document again), not that it will keep retrying.
[[ "$(reply_value "$out" 0 'r["user_error_code"]')" == remote_record_missing ]] ||
  fail "ten minutes on: the run says $(reply_value "$out" 0 '(r["user_error_code"], r["user_message_en"])')"
expect_sentence "$out" 0 "ten minutes on"
next="$(sql C "SELECT max(next_attempt_at) - max(updated_at) FROM cloud_sync_visibility_reconcile")"
((next >= 600)) || fail "ten minutes on: the next attempt is only $next s away"
out="$(DEVICE_FAKETIME=$offset device C "$intent_manual" "$run_due")"
[[ "$(warnings)" == 1 ]] || fail "the warning was logged $(warnings) times"
[[ "$(reply_value "$out" 1 'r["user_error_code"]')" == remote_record_missing ]] ||
  fail "ten minutes on, Sync now: the run says $(reply_value "$out" 1 '(r["user_error_code"], r["user_message_en"])')"
echo "said once: ok"

# A is back: its run stores the document again, and C's next scheduled run
# (its clock past the attempt's time) completes with A's note.
run_until_completed A >/dev/null
cmp -s "$file" "$WORK/original" || fail "A did not store its transaction again"
due="$(sql C "SELECT max(next_attempt_at) FROM cloud_sync_visibility_reconcile")"
offset="+$((due - $(date +%s) + 5))"
out="$(DEVICE_FAKETIME=$offset device C "$run_due")"
[[ "$(reply_value "$out" 0 '(r["completion"], r["user_error_code"])')" == "('completed', None)" ]] ||
  fail "A back: C's scheduled run: $out"
[[ "$(sql C "SELECT count(*) FROM notes WHERE title = 'Kept one' AND deleted_at IS NULL")" == 1 ]] ||
  fail "A back: C lacks the note of the lost transaction"
[[ "$(recovery_item C "$offset")" == none ]] || fail "A back: the Sync page still shows $(recovery_item C "$offset")"
echo PASS
