#!/usr/bin/env bash
# A server that is full for one request of a book's upload, through the
# fault proxy in front of lighttpd: the folder of the book objects, the
# book's file, the transaction that lists it, the device's head, the
# head's anchor. Each case is a fresh book of A, and the server answers
# 507 to every request of its kind during one run of A. That run never
# says it completed; whenever A marks the book sent, its object is on the
# server with A's bytes and B's next run gets the book (a refused head ends
# the run at its first commit, before the book is sent); once there is
# space, a Sync now on A sends what is left and B gets the book with A's
# file.
# Needs root for the mount namespace; skipped (77) otherwise.
#   full_upload_requests_e2e_test.sh BQ_INVOKE FAULT_SERVER
set -euo pipefail
BQ="$1"
FAULT_SERVER="$2"
source "$(dirname "${BASH_SOURCE[0]}")/sync_devices.sh"

objects="$WORK/server-lighttpd/root/Brindlequay/v3/objects/books"
refused_count() {
  proxy_log | python3 -c 'import json,sys; print(sum(e["rule"] == 0 for e in json.load(sys.stdin)))'
}
row_status() { sql A "SELECT status FROM cloud_book_files WHERE book_uuid = '$book'"; }
stored_file() { echo "$WORK/$1/data/$(sql "$1" "SELECT path FROM books WHERE uuid = '$book'")"; }
# B's run and whether it then holds A's book with A's bytes.
b_holds_book() {
  BQ_WAIT=1 device B "$intent_manual" "$run_due" >/dev/null
  [[ -n "$(sql B "SELECT path FROM books WHERE uuid = '$book'")" ]] &&
    cmp -s "$(stored_file A)" "$(stored_file B)"
}

start_server lighttpd
start_proxy
connect_through_proxy

# One case: the method and the path part of the refused requests, and a
# name. The folder comes first: it is made once, by the first book sent.
refuse_one() {
  local method="$1" path="$2" name="$3" out completion status
  make_text_epub "$WORK/$name.epub" "Refused $name" 30
  BQ_WAIT=1 device A "import_and_process_books {\"filePaths\":[\"$WORK/$name.epub\"]}" >/dev/null
  book="$(sql A "SELECT uuid FROM books WHERE title = 'Refused $name'")"
  [[ -n "$book" ]] || fail "$name: A did not import the book"
  wait_for_import_scan A
  curl -sf -X POST "$proxy_url/__control/reset" >/dev/null
  proxy_rules "[{\"method\":\"$method\",\"path\":\"$path\",\"action\":\"respond\",\"status\":507,\"body\":\"full\"}]"
  out="$(device A "$intent_scan" "$run_due")"
  completion="$(reply_value "$out" 1 '(r["completion"], r["user_error_code"])')"
  status="$(row_status)"
  echo "full for the $name: run $completion, row $status, $(refused_count) refused"
  (($(refused_count) >= 1)) || fail "$name: the run never met the refusal"
  [[ "$completion" != "('completed', None)" ]] || fail "$name: the run says it completed: $out"
  proxy_rules '[]'
  digest="$(sha256sum "$(stored_file A)" | cut -d' ' -f1)"
  if [[ "$status" == uploaded ]]; then
    [[ -f "$objects/$digest" ]] || fail "$name: the book is marked sent with no object on the server"
    cmp -s "$objects/$digest" "$(stored_file A)" || fail "$name: the object on the server is not A's file"
    b_holds_book || fail "$name: the book is marked sent but B does not get it"
  fi
  # Space again: a Sync now sends what is left, and B gets the book.
  out="$(device A "$intent_manual" "$run_due")"
  [[ "$(row_status)" == uploaded ]] || fail "$name, space again: row $(row_status): $out"
  [[ -f "$objects/$digest" ]] || fail "$name, space again: no object on the server"
  b_holds_book || fail "$name, space again: B does not get the book"
  echo "full for the $name: ok"
}

refuse_one MKCOL /v3/objects/ "objects folder"
refuse_one PUT /v3/objects/books/ "book file"
refuse_one PUT /v3/transactions/ "transaction"
refuse_one PUT /v3/heads/ "head"
refuse_one PUT /v3/head-generations/ "head anchor"
echo PASS
