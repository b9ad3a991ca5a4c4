#!/usr/bin/env bash
# Two devices on lighttpd WebDAV through the fault proxy. The server fails
# in the middle of each step of a run in turn (the listing of the heads, a
# book's upload, the transaction's upload, the head's replacement, a book's
# download), in each way servers fail: 500, 503 with and without
# Retry-After, 507, a reset connection, an answer cut short, a 200 whose
# body is shorter than it says or is JSON cut short, an If-Match conflict
# on every attempt, a stall past the timeout. Then the server recovers,
# and with no new intent the runs the scheduler starts (each at the retry
# time the one before named) finish the work: the run completes with no
# error left on the Sync page, nothing waits, and the other device holds
# the note or the book once. A failed download names its cause, and so
# does a book's upload or the head's replacement the server answers with
# an error; a server that refuses every conditional write of the head or
# of the log is told apart from a race and tried again less often.
# Needs root for the mount namespace; skipped (77) otherwise.
# The steps given as arguments (listing, book_upload, log_append,
# head_replace, download) are those tried, all by default; FAULTS set
# (names of the table below) tries only those ways of failing.
#   phase_faults_e2e_test.sh BQ_INVOKE FAULT_SERVER [STEP...]
set -euo pipefail
BQ="$1"
FAULT_SERVER="$2"
shift 2
source "$(dirname "${BASH_SOURCE[0]}")/sync_devices.sh"

# The fault proxy's rule for each way of failing, over the requests of
# METHOD and PATH (the placeholders replaced per step).
declare -A faults=(
  [500]='{"action":"respond","status":500,"body":"boom"}'
  [503]='{"action":"respond","status":503,"body":"busy"}'
  [503_retry_after]='{"action":"respond","status":503,"headers":{"Retry-After":"3"},"body":"busy"}'
  [507]='{"action":"respond","status":507,"body":"full"}'
  [reset]='{"action":"reset"}'
  [cut]='{"action":"cut","upstream":true,"send_bytes":40}'
  [short_200]='{"action":"cut","status":200,"content_length":4000,"send_bytes":100}'
  [json_cut]='{"action":"respond","status":200,"headers":{"Content-Type":"application/json"},"body":"{\"format\":\"brindlequay.writer"}'
  [if_match]='{"action":"respond","status":412,"body":"precondition failed"}'
  [stall]='{"action":"stall","stage":"head"}'
)
fault_names=(500 503 503_retry_after 507 reset cut short_200 json_cut if_match stall)

# Each step: the device whose run meets the fault, the method and the path
# of the requests that fail, and what the step sends ("note" or "book").
declare -A step_device=([listing]=A [book_upload]=A [log_append]=A [head_replace]=A [download]=B)
declare -A step_method=([listing]=PROPFIND [book_upload]=PUT [log_append]=PUT [head_replace]=PUT [download]=GET)
declare -A step_path=([listing]=/v3/heads/ [book_upload]=/v3/objects/books/
  [log_append]=/v3/transactions/ [head_replace]=HEAD_PATH [download]=/v3/objects/books/)
declare -A step_sends=([listing]=note [book_upload]=book [log_append]=note [head_replace]=note [download]=book)
# What the run that meets each fault of a book's download names as its
# cause, the code the Sync page shows in its words: the server's error
# answer, its copy of the book damaged, the connection failing, a stall;
# never only that changes are saved for later.
declare -A download_cause=([500]=remote_book_refused [503]=remote_book_refused
  [503_retry_after]=remote_book_refused [507]=remote_book_refused [reset]=server_unreachable
  [cut]=server_unreachable [short_200]=server_unreachable [json_cut]=remote_book_unavailable
  [if_match]=remote_book_refused [stall]=server_stalled)
# What the run whose book upload or head replacement the server answers
# with an error names as its cause: the refused write, a busy server, a
# full store; never only that changes are saved for later.
declare -A upload_cause=([book_upload/500]=remote_write_refused
  [book_upload/503]=remote_write_refused [book_upload/503_retry_after]=remote_write_refused
  [book_upload/507]=storage_full [book_upload/if_match]=remote_write_refused
  [head_replace/500]=temporarily_unavailable [head_replace/503]=temporarily_unavailable
  [head_replace/503_retry_after]=temporarily_unavailable [head_replace/507]=storage_full
  [head_replace/if_match]=conditional_write_refused [log_append/if_match]=conditional_write_refused)
steps=("$@")
((${#steps[@]})) || steps=(listing book_upload log_append head_replace download)

start_server lighttpd
start_proxy
connect_through_proxy >/dev/null
writer="$(sql A "SELECT value FROM cloud_sync_state WHERE key LIKE 'cloud.sync.writer.%.id'")"
[[ -n "$writer" ]] || fail "A has no writer id"

# What the Sync page of device $1 shows beside the ordinary: its items that
# are not done or idle, and a failure kept in the provider's state.
page_trouble() {
  local out
  out="$(device "$1" 'get_cloud_sync_activity_snapshot {}')"
  reply_value "$out" 0 '"; ".join(i["kind"] + ":" + i["status"] + ":" + (i.get("user_message_key") or "") for i in r["items"] if i["status"] in ("error", "blocked", "warning", "failed"))'
  sql "$1" "SELECT 'provider: ' || coalesce(last_error_class, '') || ' ' || requires_user_action
    FROM cloud_sync_provider_runtime_state WHERE requires_user_action = 1 OR last_error_class IS NOT NULL"
}
# One step failing one way, then the heal.
fault_case() {
  local step="$1" fault="$2"
  what="$step/$fault"
  label="${step}-${fault}"
  name="${step_device[$step]}"
  path="${step_path[$step]/HEAD_PATH//v3/heads/$writer.json}"
  rule="$(python3 -c 'import json,sys; r=json.loads(sys.argv[1]); r.update(method=sys.argv[2], path=sys.argv[3]); print(json.dumps([r]))' \
    "${faults[$fault]}" "${step_method[$step]}" "$path")"
  if [[ "${step_sends[$step]}" == book ]]; then
    title="Book $label"
    book="$(import_text_book A "$title" 30)"
    wait_for_import_scan A
    # The other device's download: A sends the book first.
    [[ "$name" == A ]] || expect_settled A "$what, sent"
    check="SELECT count(*) FROM books WHERE title = '$title'"
  else
    title="Note $label"
    note A "$title"
    check="SELECT count(*) FROM notes WHERE title = '$title' AND deleted_at IS NULL"
  fi
  # The run that meets the fault: every request of the kind fails while
  # it lasts.
  proxy_rules "$rule"
  out="$(device "$name" "$intent_manual" "$run_due")"
  failed="$(proxy_log | python3 -c 'import json,sys; print(sum(e["rule"] is not None for e in json.load(sys.stdin)))')"
  proxy_rules '[]'
  curl -sf -X POST "$proxy_url/__control/reset" >/dev/null
  echo "$what: $failed failed, run: $(reply_value "$out" 1 '(r["completion"], r["user_error_code"])')"
  [[ "$failed" != 0 ]] || fail "$what: no request met the fault"
  if [[ "$step" == download ]]; then
    [[ "$(reply_value "$out" 1 'r["user_error_code"]')" == "${download_cause[$fault]}" ]] ||
      fail "$what: the run does not name the cause ${download_cause[$fault]}: $(reply_value "$out" 1 'r["user_error_code"], r["user_message_en"]')"
    # A stall is the server's state, which every request meets alike; the
    # other causes are the book's, which the log's sentence names.
    [[ "$fault" == stall ||
       "$(reply_value "$out" 1 '"the book \"'"$title"'\" could not be downloaded" in r["user_message_en"]')" == True ]] ||
      fail "$what: the run does not name the book: $(reply_value "$out" 1 'r["user_message_en"]')"
  fi
  if [[ -n "${upload_cause[$what]:-}" ]]; then
    [[ "$(reply_value "$out" 1 'r["user_error_code"]')" == "${upload_cause[$what]}" ]] ||
      fail "$what: the run does not name the cause ${upload_cause[$what]}: $(reply_value "$out" 1 'r["user_error_code"], r["user_message_en"]')"
    # The cause is said once; a book's upload also names the book.
    [[ "$(reply_value "$out" 1 'r["user_message_en"].count("Sync tries again") <= 1 and "saved locally" not in r["user_message_en"]')" == True ]] ||
      fail "$what: the run's sentence says more than its cause: $(reply_value "$out" 1 'r["user_message_en"]')"
    [[ "$step" != book_upload ||
       "$(reply_value "$out" 1 '"the book \"'"$title"'\" could not be uploaded" in r["user_message_en"]')" == True ]] ||
      fail "$what: the run does not name the book: $(reply_value "$out" 1 'r["user_message_en"]')"
  fi
  if [[ "${upload_cause[$what]:-}" == conditional_write_refused ]]; then
    # A server that refuses every conditional write is no race lost: the
    # run's retry waits minutes, not seconds, and the user's Sync now
    # tries at once.
    [[ "$(reply_value "$out" 1 'r["next_retry_at"] - __import__("time").time() >= 100')" == True ]] ||
      fail "$what: the run's retry does not wait: $(reply_value "$out" 1 'r["next_retry_at"]')"
    BQ_WAIT=1 device "$name" "$intent_manual" "$run_due" >/dev/null
  fi
  scheduled_until_settled "$name" "$what"
  trouble="$(page_trouble "$name")"
  [[ -z "$trouble" ]] || fail "$what: $name's Sync page still shows: $trouble"
  left="$(waiting "$name")"
  [[ -z "$left" ]] || fail "$what: $name still holds back: $left"
  if [[ "$name" == A ]]; then
    # B comes to it with runs of its own (its user asks, as the window
    # does on every change); what B finds missing on the server (a book or
    # a transaction the server answered for and never kept), A's next
    # scheduled runs store again.
    for _ in 1 2 3 4 5 6 7 8; do
      BQ_WAIT=1 device B "$intent_manual" "$run_due" >/dev/null
      [[ "$(sql B "$check")" != 1 ]] || break
      next_scheduled_run A
    done
  fi
  [[ "$(sql B "$check")" == 1 ]] || fail "$what: B holds $(sql B "$check") of '$title'"
  echo "$what: healed"
}
for step in "${steps[@]}"; do
  for fault in ${FAULTS:-${fault_names[@]}}; do fault_case "$step" "$fault"; done
done
# Nothing was written twice: each book's object on the server once.
objects="$WORK/server-lighttpd/root/Brindlequay/v3/objects/books"
[[ ! -d "$objects" || "$(find "$objects" -type f | wc -l)" == "$(sql A "SELECT count(*) FROM books")" ]] ||
  fail "the server holds $(find "$objects" -type f | wc -l) book objects for $(sql A "SELECT count(*) FROM books") books"
echo PASS
