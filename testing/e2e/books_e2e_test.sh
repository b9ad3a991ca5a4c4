#!/usr/bin/env bash
# End to end through bq-invoke: bookmarks and highlights are created,
# restyled, removed by range and paged; excerpt blocks follow their
# highlights; deleting a book removes its rows, stored files and thumbnails,
# detaches its notes, records one intent and publishes the change.
set -euo pipefail
# Replies follow the interface language; these checks read the English ones.
export LC_ALL=C.UTF-8
bq_invoke=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
app="$dir/app"
export XDG_CACHE_HOME="$dir/cache"
thumbs="$XDG_CACHE_HOME/com.morvai.brindlequay/BookCoverThumbnails/v3"
# A book's thumbnail directory: its uuid, "--" and the uuid's SHA-256.
b1_thumbs="$thumbs/b1--$(printf %s b1 | sha256sum | cut -d' ' -f1)"

"$bq_invoke" --data-dir "$app" 2>/dev/null
db="$app/data.db"
q() { sqlite3 "$db" "$1"; }
fail() { echo "FAIL: $*"; exit 1; }
check() { [[ "$2" == "$3" ]] || fail "$1: expected [$3], got [$2]"; }
# All output lines of one call (events first, the reply last).
invoke() { "$bq_invoke" --data-dir "$app" "$@" 2>/dev/null; }
reply() { invoke "$@" | tail -n 1; }
field() { python3 -c 'import json,sys; v=json.loads(sys.argv[1]); print(eval(sys.argv[2]))' "$1" "$2"; }

q "INSERT OR REPLACE INTO settings(key, value) VALUES('cloud.sync.provider_preset', 'webdav')"
q "INSERT INTO books(uuid, title, path, cover_path, added_at, updated_at) VALUES
   ('b1', 'One', 'books/b1.epub', 'covers/b1/c.jpg', 1, 1),
   ('b2', 'Two', 'books/b2.epub', NULL, 2, 2)"
mkdir -p "$app/books" "$app/covers/b1" "$b1_thumbs"
echo x > "$app/books/b1.epub"; echo x > "$app/books/b2.epub"
echo x > "$app/covers/b1/c.jpg"; echo x > "$b1_thumbs/256.webp"

# Bookmarks: a second save at the same position keeps the row.
out=$(invoke upsert_book_bookmark '{"bookUuid":"b1","payload":{"cfi":" /6/4 ","href":"  ","percentage":50}}')
first=$(echo "$out" | tail -n 1)
grep -q '"bookmark_book_uuids":\["b1"\]' <<<"$out" || fail "bookmark notice: $out"
check "bookmark cfi" "$(field "$first" 'v["cfi"]')" "/6/4"
check "bookmark href" "$(field "$first" 'v["href"]')" "None"
second=$(reply upsert_book_bookmark '{"bookUuid":"b1","payload":{"cfi":"/6/4","chapter_label":"One"}}')
check "same bookmark" "$(field "$second" 'v["uuid"]')" "$(field "$first" 'v["uuid"]')"
check "bookmark list" "$(field "$(reply get_book_bookmarks '{"bookUuid":"b1"}')" 'len(v)')" 1
check "bookmark delete" "$(reply delete_book_bookmark '{"bookUuid":"b1","cfi":" /6/4"}')" null
check "bookmarks after delete" "$(reply get_book_bookmarks '{"bookUuid":"b1"}')" "[]"
out=$(invoke delete_book_bookmark '{"bookUuid":"b1","cfi":"/6/4"}')
check "second delete publishes nothing" "$out" null

# Highlights: three created, two restyled, one quoted by a note.
for r in r1 r2 r3; do
  reply apply_book_highlight_appearance "{\"bookUuid\":\"b1\",\"matchingCfiRanges\":[],
    \"payload\":{\"cfi_range\":\"$r\",\"text\":\"t $r\",\"color\":\"yellow\",\"source_type\":\"reader\"}}" >/dev/null
done
restyled=$(reply apply_book_highlight_appearance '{"bookUuid":"b1","matchingCfiRanges":[" r1 ","r2",""],
  "payload":{"text":"x","color":"blue","style":"underline"}}')
check "restyled count" "$(field "$restyled" 'len(v)')" 2
check "restyled colour" "$(field "$restyled" 'v[0]["color"]+"/"+v[0]["style"]')" "blue/underline"
again=$(invoke apply_book_highlight_appearance '{"bookUuid":"b1","matchingCfiRanges":["r1"],
  "payload":{"text":"x","color":"blue","style":"underline"}}')
check "unchanged restyle" "$again" "[]"

h3=$(q "SELECT uuid FROM book_highlights WHERE cfi_range = 'r3'")
q "INSERT INTO notes(uuid, content, related_book_uuid, created_at, updated_at) VALUES('n1', 'c', 'b1', 1, 1)"
q "INSERT INTO note_blocks(block_uuid, note_uuid, block_type, payload_json, created_at, updated_at)
   VALUES('x1', 'n1', 'book_excerpt', json_object('highlight_uuid', '$h3', 'line_color', '#F6D768',
   'book_ref', json_object('book_uuid', 'b1', 'title', 'One')), 1, 1)"
page=$(reply get_book_highlights_page '{"bookUuid":"b1","cursor":null}')
check "page skips quoted" "$(field "$page" '",".join(sorted(i["cfi_range"] for i in v["items"]))')" "r1,r2"
reply apply_book_highlight_appearance '{"bookUuid":"b1","matchingCfiRanges":["r3"],
  "payload":{"text":"x","color":"green"}}' >/dev/null
check "excerpt follows colour" "$(q "SELECT json_extract(payload_json, '$.line_color') FROM note_blocks")" "#77C98F"
out=$(invoke delete_book_highlight '{"bookUuid":"b1","cfiRange":"  r3 "}')
grep -q '"highlight_book_uuids":\["b1"\]' <<<"$out" || fail "highlight notice: $out"
check "excerpt unlinked" "$(q "SELECT COALESCE(json_extract(payload_json, '$.highlight_uuid'), 'null') FROM note_blocks")" null
check "excerpt kept" "$(q "SELECT COUNT(*) FROM note_blocks WHERE deleted_at IS NULL")" 1
cleared=$(reply clear_book_highlight_selection '{"bookUuid":"b1","selectionCfiRange":"r2","matchingCfiRanges":[]}')
check "cleared" "$(field "$cleared" 'v[0]["cfi_range"]')" r2

# Paging: 120 highlights of b2 give 100, then 20.
q "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 120)
   INSERT INTO book_highlights(uuid, book_uuid, cfi_range, text, color, created_at, updated_at)
   SELECT printf('p%03d', i), 'b2', printf('c%03d', i), 't', 'yellow', i / 2, i / 2 FROM n"
page1=$(reply get_book_highlights_page '{"bookUuid":"b2"}')
check "page 1" "$(field "$page1" 'str(len(v["items"]))+" "+str(v["has_more"])')" "100 True"
cursor=$(field "$page1" 'v["next_cursor"]')
page2=$(reply get_book_highlights_page "{\"bookUuid\":\"b2\",\"cursor\":\"$cursor\"}")
check "page 2" "$(field "$page2" 'str(len(v["items"]))+" "+str(v["has_more"])')" "20 False"
all=$( (field "$page1" '"\n".join(i["uuid"] for i in v["items"])'; field "$page2" '"\n".join(i["uuid"] for i in v["items"])') | sort -u | wc -l)
check "pages cover every highlight once" "$all" 120
mismatch=$(invoke get_book_highlights_page "{\"bookUuid\":\"b1\",\"cursor\":\"$cursor\"}" || true)
check "cursor of another book" "$mismatch" \
  '{"error":{"code":"unexpected","message":"highlight list cursor does not match query"}}'

# Deleting a book.
q "DELETE FROM cloud_sync_intents"
out=$(invoke delete_book '{"bookUuid":"b1"}')
check "delete reply" "$(echo "$out" | tail -n 1)" null
grep -q '"library_structure_changed":true' <<<"$out" || fail "deletion notice: $out"
grep -q '"notes":\[{"entity_uuid":"n1","owner_book_uuids":\["b1"\]}\]' <<<"$out" || fail "notes in notice: $out"
for t in books book_highlights book_bookmarks book_stats; do
  col=book_uuid; [[ $t == books ]] && col=uuid
  check "$t rows" "$(q "SELECT COUNT(*) FROM $t WHERE $col = 'b1'")" 0
done
[[ ! -e "$app/books/b1.epub" && ! -e "$app/covers/b1/c.jpg" ]] || fail "stored files remain"
[[ -e "$app/books/b2.epub" ]] || fail "another book's file went"
[[ ! -e "$b1_thumbs" ]] || fail "thumbnails remain"
check "note detached" "$(q "SELECT COALESCE(related_book_uuid, 'null') FROM notes")" null
check "one intent" "$(q "SELECT COUNT(*) || ' ' || coalesce_key || ' ' || reason FROM cloud_sync_intents")" \
  "1 book-delete:b1 tombstone"
set +e
again=$(invoke delete_book '{"bookUuid":"b1"}'); status=$?
set -e
check "second delete" "$status $again" \
  '1 {"error":{"code":"book_not_found","message":"The book was not found."}}'
echo "books e2e: ok"
