#!/usr/bin/env bash
# Online catalogues end to end through bq-invoke, under a gnome-keyring of
# its own, against the scripted catalogue server: a catalogue saved from the
# address of its HTML start page, browsed over two pages, searched through
# OpenSearch and through an OPDS 2 template, a book imported with its cover
# and marked "In library" afterwards; Basic and Digest catalogues, a wrong
# password refused, no Authorization at another origin, and the password in
# neither the data directory nor the log.
#   with_private_keyring.sh bash catalog_invoke_test.sh BQ_INVOKE
set -euo pipefail
bq_invoke=$1
here=$(cd "$(dirname "$0")" && pwd)

[[ "${BQ_PRIVATE_KEYRING:-}" == 1 ]] || { echo "run under testing/secrets/with_private_keyring.sh"; exit 1; }
for tool in python3 pandoc sqlite3; do
  command -v "$tool" >/dev/null || { echo "missing $tool"; exit 1; }
done

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

password=s3cret-pass-5521
python3 "$here/make_books.py" "$work/books"
mkfifo "$work/server_in"
python3 "$here/catalog_server.py" --log "$work/requests.log" --files "$work/books" \
  --password "$password" <"$work/server_in" >"$work/port" &
pids+=($!)
exec 5>"$work/server_in"
for _ in $(seq 100); do [[ -s "$work/port" ]] && break; sleep 0.1; done
port=$(head -1 "$work/port")
[[ -n "$port" ]] || { echo "the catalogue server did not start"; exit 1; }
base="http://127.0.0.1:$port"

data="$work/data"
log="$work/bq-invoke.log"
fail() { echo "FAIL: $*"; echo "--- log"; tail -20 "$log"; exit 1; }
# One call; its reply line (events skipped).
call() {
  "$bq_invoke" --data-dir "$data" --cache-dir "$work/cache" --wait "$1" "$2" 2>>"$log" |
    grep -v '^{"event":' || true
}
field() { python3 -c "import json,sys; v=json.loads(sys.argv[1]); print(eval(sys.argv[2]))" "$1" "$2"; }
sql() { sqlite3 "$data/data.db" "$1"; }

# Saved from the HTML start page: the feed is found at /start/opds.
saved=$(call online_library_save "{\"requestId\":\"s1\",\"name\":\" Test \",\"address\":\"$base/start\",\"username\":\"\"}")
[[ $(field "$saved" 'v["catalog_url"]') == "$base/start/opds" ]] || fail "discovery: $saved"
[[ $(field "$saved" 'v["name"]') == "Test" ]] || fail "name: $saved"
source_id=$(field "$saved" 'v["id"]')

page1=$(call online_library_browse "{\"requestId\":\"b1\",\"sourceId\":\"$source_id\"}")
[[ $(field "$page1" 'v["source_id"]') == "$source_id" ]] || fail "browse: $page1"
[[ $(field "$page1" '[e["title"] for e in v["catalog"]["entries"]]') == "['Alpha Book', 'Beta Book']" ]] ||
  fail "page 1: $page1"
next=$(field "$page1" '[l["href"] for l in v["catalog"]["links"] if "next" in l["rel"]][0]')
page2=$(call online_library_browse "{\"requestId\":\"b2\",\"sourceId\":\"$source_id\",\"pageUrl\":\"$next\"}")
[[ $(field "$page2" '[e["title"] for e in v["catalog"]["entries"]]') == "['Gamma Book']" ]] ||
  fail "page 2: $page2"

# OpenSearch: the description's HTML and POST Urls are skipped.
search_link=$(field "$page1" 'json.dumps([l for l in v["catalog"]["links"] if "search" in l["rel"]][0])')
found=$(call online_library_browse "{\"requestId\":\"q1\",\"sourceId\":\"$source_id\",\"searchLink\":$search_link,\"query\":\" tyger\"}")
[[ $(field "$found" 'v["catalog"]["title"]') == "Results for tyger" ]] || fail "OpenSearch: $found"
grep -q '"path": "/search?q=%20tyger&p=1"' "$work/requests.log" || fail "OpenSearch query not encoded"

# OPDS 2 with a templated search link.
saved2=$(call online_library_save "{\"requestId\":\"s2\",\"name\":\"Two\",\"address\":\"$base/opds2\",\"username\":\"\"}")
source2=$(field "$saved2" 'v["id"]')
feed2=$(call online_library_browse "{\"requestId\":\"b3\",\"sourceId\":\"$source2\"}")
[[ $(field "$feed2" 'v["catalog"]["protocol"]') == "opds2" ]] || fail "OPDS 2: $feed2"
template=$(field "$feed2" 'json.dumps([l for l in v["catalog"]["links"] if "search" in l["rel"]][0])')
found2=$(call online_library_browse "{\"requestId\":\"q2\",\"sourceId\":\"$source2\",\"searchLink\":$template,\"query\":\"blake\"}")
[[ $(field "$found2" 'v["catalog"]["title"]') == "OPDS 2 results for blake" ]] || fail "template: $found2"

# Import of the first entry, its EPUB and the catalogue's cover.
entry=$(field "$page1" 'json.dumps(v["catalog"]["entries"][0])')
link_index=$(field "$page1" 'v["catalog"]["entries"][0]["acquisitions"][0]["link_index"]')
uuid=$(call online_library_import "{\"requestId\":\"i1\",\"sourceId\":\"$source_id\",\"entry\":$entry,\"linkIndex\":$link_index,\"sync\":false}")
uuid=$(field "$uuid" 'v')
[[ $(sql "SELECT title FROM books WHERE uuid = '$uuid'") == "Alpha Book" ]] || fail "no book $uuid"
[[ -n $(sql "SELECT cover_path FROM books WHERE uuid = '$uuid' AND cover_path IS NOT NULL") ]] ||
  fail "no cover"
[[ $(find "$data/src/incoming" -mindepth 1 2>/dev/null | wc -l) == 0 ]] || fail "staging left behind"
again=$(call online_library_browse "{\"requestId\":\"b4\",\"sourceId\":\"$source_id\"}")
[[ $(field "$again" 'v["catalog"]["entries"][0]["local_book_uuid"]') == "$uuid" ]] || fail "In library: $again"
downloads=$(grep -c '"path": "/book.epub"' "$work/requests.log")
repeat=$(call online_library_import "{\"requestId\":\"i2\",\"sourceId\":\"$source_id\",\"entry\":$entry,\"linkIndex\":99}")
[[ $(field "$repeat" 'v') == "$uuid" ]] || fail "re-import: $repeat"
[[ $(grep -c '"path": "/book.epub"' "$work/requests.log") == "$downloads" ]] || fail "re-import downloaded"

# The sync question: asked when the setting says so, and nothing staged stays.
call update_setting '{"key":"cloud.local_books.import_sync_mode","value":"ask"}' >/dev/null
# Synchronisation has no switch of its own among the writable settings.
sql "INSERT OR REPLACE INTO settings(key, value) VALUES ('cloud.sync.enabled', '1')"
beta=$(field "$page1" 'json.dumps(v["catalog"]["entries"][1])')
asked=$(call online_library_import "{\"requestId\":\"i3\",\"sourceId\":\"$source_id\",\"entry\":$beta,\"linkIndex\":0}")
[[ "$asked" == '{"error":{"code":"book_import_sync_choice_required","message":"book_import_sync_choice_required"}}' ]] || fail "sync question: $asked"
[[ $(find "$data/src/incoming" -mindepth 1 2>/dev/null | wc -l) == 0 ]] || fail "staging left after the question"
beta_uuid=$(call online_library_import "{\"requestId\":\"i4\",\"sourceId\":\"$source_id\",\"entry\":$beta,\"linkIndex\":0,\"sync\":false}")
[[ $(sql "SELECT title FROM books WHERE uuid = $(field "$beta_uuid" 'repr(v)')") == "Beta Book" ]] ||
  fail "Beta after the answer: $beta_uuid"

# Password-protected catalogues.
for scheme in basic digest; do
  out=$(call online_library_save "{\"requestId\":\"p-$scheme\",\"name\":\"$scheme\",\"address\":\"$base/$scheme/opds\",\"username\":\"reader\",\"password\":\"$password\"}")
  id=$(field "$out" 'v["id"]') || fail "$scheme save: $out"
  listed=$(call online_library_browse "{\"requestId\":\"pb-$scheme\",\"sourceId\":\"$id\"}")
  [[ $(field "$listed" 'v["catalog"]["title"]') == "Test Catalogue" ]] || fail "$scheme browse: $listed"
  away=$(call online_library_browse "{\"requestId\":\"pa-$scheme\",\"sourceId\":\"$id\",\"pageUrl\":\"$base/away\"}")
  [[ "$away" == '{"error":{"code":"catalog_authentication","message":"online library authentication required or rejected"}}' ]] || fail "away: $away"
done
wrong=$(call online_library_save "{\"requestId\":\"pw\",\"name\":\"Wrong\",\"address\":\"$base/basic/opds\",\"username\":\"reader\",\"password\":\"nope\"}")
[[ "$wrong" == '{"error":{"code":"catalog_authentication","message":"online library authentication required or rejected"}}' ]] || fail "wrong password: $wrong"
listing=$(call online_library_list '{}')
[[ $(field "$listing" '[(s["name"], s["username"], s["has_password"]) for s in v]') == \
  "[('Test', '', False), ('Two', '', False), ('basic', 'reader', True), ('digest', 'reader', True)]" ]] ||
  fail "list: $listing"

python3 - "$work/requests.log" <<'PY' || fail "Authorization reached 127.0.0.2"
import json, sys
hits = [json.loads(l) for l in open(sys.argv[1])]
assert any(h["host"].startswith("127.0.0.2") for h in hits), "no request at 127.0.0.2"
assert not any(h["authorization"] for h in hits if h["host"].startswith("127.0.0.2"))
PY
if grep -rqa -- "$password" "$data" "$log" "$work/cache"; then fail "the password was written down"; fi
echo "online catalogue end to end: 1 passed, 0 failed"
