#!/usr/bin/env bash
# End to end: a Markdown book and a Chinese text book imported through
# bq-invoke into a fresh data directory and indexed, then found again with
# search_text: marked snippets, book titles, scope and a blank query.
#   search_e2e_test.sh BQ_INVOKE
set -euo pipefail

BQ="$1"
command -v python3 >/dev/null || { echo "SKIP: python3 is missing"; exit 0; }

WORK="$(mktemp -d)"
trap '[[ -n "${KEEP:-}" ]] || rm -rf "$WORK"' EXIT
DATA="$WORK/data"
IN="$WORK/in"
mkdir -p "$IN"
fail() { echo "FAIL: $*" >&2; exit 1; }
invoke() { "$BQ" --data-dir "$DATA" --wait "$@" 2>>"$WORK/stderr.log"; }
# The reply line of one call (events are printed before it).
reply() { invoke "$@" | grep -v '^{"event"' | tail -n 1; }

printf '# Keeper\n\nEvery night the old lighthouse keeper climbed the stairs.\n\n## Storm\n\nWaves broke on the rocks below.\n' \
  >"$IN/Keeper.md"
printf '第一章\n\n春天来了，花园里的桃花开得很美丽。\n\n第二章\n\n孩子们在河边放风筝。\n' >"$IN/春天.txt"

invoke import_and_process_books "{\"filePaths\":[\"$IN/Keeper.md\",\"$IN/春天.txt\"]}" \
  >"$WORK/import.txt" || fail "import failed: $(cat "$WORK/import.txt")"
# --wait above stays until the index worker is idle.

reply search_text '{"query":"  lighthouse "}' >"$WORK/en.json" || fail "search failed: $(cat "$WORK/en.json")"
echo "search_text lighthouse: $(cat "$WORK/en.json")"
reply search_text '{"query":"桃花"}' >"$WORK/zh.json" || fail "Chinese search failed: $(cat "$WORK/zh.json")"
echo "search_text 桃花: $(cat "$WORK/zh.json")"
reply search_text '{"query":"   "}' >"$WORK/blank.json" || fail "blank search failed"
reply search_text '{"query":"lighthouse","scope":{"sourceKinds":["note_content"]}}' >"$WORK/notes.json" ||
  fail "scoped search failed"
if reply search_text '{"scope":{}}' >"$WORK/bad.json"; then fail "a missing query was accepted"; fi

python3 - "$WORK" <<'PY'
import json, sys
w = sys.argv[1]
def load(name):
    with open(f"{w}/{name}") as f:
        return json.loads(f.read(), object_pairs_hook=lambda pairs: pairs)
def fail(msg):
    print("FAIL:", msg, file=sys.stderr); sys.exit(1)
keys = ["book_uuid", "book_title", "note_uuid", "source_kind", "section_index", "chunk_index",
        "href", "chapter_title", "snippet", "marked_terms", "expanded_context", "locator_json",
        "source_snapshot", "score"]
for name, title, word in [("en.json", "Keeper", "lighthouse"), ("zh.json", "春天", "桃花")]:
    hits = load(name)
    if not hits: fail(f"{name}: no hit")
    hit = hits[0]
    if [k for k, _ in hit] != keys: fail(f"{name}: keys {[k for k, _ in hit]}")
    hit = dict(hit)
    if hit["book_title"] != title: fail(f"{name}: title {hit['book_title']!r}")
    if hit["source_kind"] != "book_text": fail(f"{name}: kind {hit['source_kind']}")
    if f"<mark>{word}</mark>" not in hit["snippet"].lower(): fail(f"{name}: snippet {hit['snippet']!r}")
    if word not in hit["marked_terms"]: fail(f"{name}: marked terms {hit['marked_terms']}")
    if not hit["book_uuid"].startswith("sha256-"): fail(f"{name}: uuid {hit['book_uuid']}")
if load("blank.json") != []: fail("blank query did not reply []")
if load("notes.json") != []: fail("note scope found book text")
bad = json.loads(open(f"{w}/bad.json").read())
if bad.get("error", {}).get("code") != "invalid_args" or "missing required key query" not in bad["error"]["message"]:
    fail(f"missing query: {bad}")
PY

echo "search e2e: ok"
