#!/usr/bin/env bash
# A book's upload that stored the file on the server but whose row on this
# computer no longer names the object (an older version's row, a row
# written half): no commit can list the book, and every run failed it with
# a sentence nobody could act on while the other device never got the
# book. The file is sent again: the scheduler's runs settle with nothing
# waiting and no error shown, the other device holds the book with its
# file, and the server holds one object of it.
# Needs root for the mount namespace; skipped (77) otherwise.
#   stored_book_row_e2e_test.sh BQ_INVOKE FAULT_SERVER
set -euo pipefail
BQ="$1"
FAULT_SERVER="$2"
source "$(dirname "${BASH_SOURCE[0]}")/sync_devices.sh"

start_server lighttpd
start_proxy
connect_through_proxy >/dev/null

book="$(import_text_book A "Stored Harbour" 30)"
wait_for_import_scan A
# The server takes the book's file and refuses the transaction that lists
# it, as a full server does: the row keeps its receipt for the next commit.
proxy_rules '[{"method":"PUT","path":"/v3/transactions/","action":"respond","status":507,"body":"full"}]'
device A "$intent_scan" "$run_due" >/dev/null
proxy_rules '[]'
[[ "$(sql A "SELECT status FROM cloud_book_files WHERE book_uuid = '$book'")" == catalog_pending ]] ||
  fail "A's upload is not stored and owed: $(sql A "SELECT status, last_error FROM cloud_book_files WHERE book_uuid = '$book'")"
objects="$WORK/server-lighttpd/root/Brindlequay/v3/objects/books"
[[ "$(find "$objects" -type f | wc -l)" == 1 ]] || fail "the book's file is not on the server"
# The row loses what names the object.
sql A "UPDATE cloud_book_files SET file_id = NULL WHERE book_uuid = '$book'"

scheduled_until_settled A "stored without its object"
book_here="[[ -n \$(sql B \"SELECT path FROM books WHERE uuid = '$book'\") && -s \$WORK/B/data/\$(sql B \"SELECT path FROM books WHERE uuid = '$book'\") ]]"
run_until B "$book_here" "stored without its object"
expect_settled B "stored without its object"
expect_settled A "stored without its object, again"
[[ "$(find "$objects" -type f | wc -l)" == 1 ]] ||
  fail "the server holds $(find "$objects" -type f | wc -l) objects of the book"
echo PASS
