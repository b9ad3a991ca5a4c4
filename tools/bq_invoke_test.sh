#!/usr/bin/env bash
# End-to-end check of the headless set-up: a fresh data directory gets the
# whole schema in WAL mode, and a second run changes nothing.
set -euo pipefail
bq_invoke=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

"$bq_invoke" --data-dir "$dir/app" 2>/dev/null
db="$dir/app/data.db"
count() { sqlite3 "$db" "SELECT count(*) FROM sqlite_master WHERE type = '$1' AND name NOT LIKE 'sqlite_%'"; }
tables=$(count table); indexes=$(count index); triggers=$(count trigger)
mode=$(sqlite3 "$db" "PRAGMA journal_mode")
echo "tables=$tables indexes=$indexes triggers=$triggers journal_mode=$mode"
[[ "$tables" == 75 && "$indexes" == 98 && "$triggers" == 40 && "$mode" == wal ]]

dump() { sqlite3 "$db" ".dump"; }
before=$(dump)
"$bq_invoke" --data-dir "$dir/app" 2>/dev/null
after=$(dump)
[[ "$before" == "$after" ]] || { echo "second run changed the database"; diff <(echo "$before") <(echo "$after") | head; exit 1; }

# Replies through the dispatcher: exact names, argument errors, async commands.
expect() {
  local want_status=$1 want=$2; shift 2
  set +e
  local got
  got=$("$bq_invoke" --data-dir "$dir/app" "$@" 2>/dev/null)
  local status=$?
  set -e
  [[ "$status" == "$want_status" && "$got" == "$want" ]] || {
    echo "bq-invoke $*: expected [$want_status] $want, got [$status] $got"; exit 1; }
}
expect 1 '{"error":{"code":"command_not_found","message":"Command no_such_command not found"}}' no_such_command '{}'
expect 1 '{"error":{"code":"command_not_found","message":"Command Greet not found"}}' Greet '{"name":"x"}'
expect 1 '{"error":{"code":"invalid_args","message":"invalid args `requestId` for command `online_library_browse`: command online_library_browse missing required key requestId","key":"requestId"}}' online_library_browse '{}'
expect 1 '{"error":{"code":"invalid_args","message":"invalid JSON payload for command greet: expected ident at line 1 column 2"}}' greet 'nope'
expect 0 '"Hello, x! This greeting came from the back end."' greet '{"name":"x"}'
expect 1 '{"error":{"code":"invalid_args","message":"invalid args `name` for command `greet`: command greet missing required key name","key":"name"}}' greet '{}'
expect 1 '{"error":{"code":"invalid_args","message":"invalid args `name` for command `greet`: invalid type: integer `5`, expected a string","key":"name"}}' greet '{"name":5}'
expect 0 true is_linux
expect 0 false is_macos
expect 0 false system_lookup_available
expect 1 '{"error":{"code":"macos_only","message":"App review prompts are only available on macOS."}}' request_app_review
expect 0 "\"$dir/app\"" get_app_data_dir
expect 1 '{"error":{"code":"unexpected","message":"desktop screenshot automation is not active"}}' set_desktop_screenshot_book_stats '{"entries":[]}'

# Batch mode answers every line in one process, in order.
batch=$(printf '%s\n' 'is_windows {}' '# comment' '' 'greet {"name":"b"}' 'greet' \
  | "$bq_invoke" --data-dir "$dir/app" --wait --batch - 2>/dev/null) && status=0 || status=$?
want=$'false\n"Hello, b! This greeting came from the back end."\n{"error":{"code":"invalid_args","message":"invalid args `name` for command `greet`: command greet missing required key name","key":"name"}}'
[[ "$status" == 1 && "$batch" == "$want" ]] || { echo "unexpected batch output: [$status] $batch"; exit 1; }

# A library imported headless leaves the full-text index as the program's own
# start leaves it: the next start (the window's, through the same start-up
# maintenance) finds every book indexed and schedules nothing.
lib="$dir/library"
mkdir -p "$dir/books"
paths=""
for i in 1 2 3; do
  printf '# Quay %s\n\nGulls over harbour %s.\n\n# Tide\n\nBoats of %s went home.\n' "$i" "$i" "$i" \
    >"$dir/books/quay$i.md"
  paths+="${paths:+,}\"$dir/books/quay$i.md\""
done
"$bq_invoke" --data-dir "$lib" --cache-dir "$dir/cache" --wait import_and_process_books \
  "{\"filePaths\":[$paths]}" >/dev/null 2>"$dir/import.log"
index_jobs() { sqlite3 "$lib/data.db" "SELECT book_uuid, work_kind, status, generation FROM book_index_jobs ORDER BY 1"; }
[[ "$(sqlite3 "$lib/data.db" "SELECT COUNT(*) FROM book_index_jobs WHERE status = 'done'")" == 3 ]] ||
  { echo "headless import left index jobs $(index_jobs)"; exit 1; }
before=$(index_jobs)
"$bq_invoke" --data-dir "$lib" --cache-dir "$dir/cache" --wait start_startup_search_maintenance \
  >/dev/null 2>"$dir/start.log"
# Its start is logged; what it found to do would be logged after it.
if grep -E 'Startup search maintenance (cleared|notes_rebuilt|failed)' "$dir/start.log"; then
  echo "the start after a headless import scheduled work"; exit 1
fi
[[ "$(index_jobs)" == "$before" ]] ||
  { echo "the start after a headless import changed the index jobs: $(index_jobs)"; exit 1; }
# A start removes what writes cut off by a kill left staged in the data
# folder and in the cache; a start while another process of the program uses
# the data folder leaves them, since they may be that process's writes.
staged=("$lib/.tmpA1b2C3" "$lib/ReaderThemeAssets/.tmpzzzzzz" "$dir/cache/linux-update/.tmpQwErTy")
coproc holder { "$bq_invoke" --data-dir "$lib" --cache-dir "$dir/cache" --batch - 2>/dev/null; }
echo 'is_linux {}' >&"${holder[1]}"
read -r -t 120 reply <&"${holder[0]}" && [[ "$reply" == true ]] ||
  { echo "the process holding the data folder did not answer"; exit 1; }
for f in "${staged[@]}"; do mkdir -p "$(dirname "$f")"; echo x >"$f"; done
"$bq_invoke" --data-dir "$lib" --cache-dir "$dir/cache" 2>/dev/null
for f in "${staged[@]}"; do
  [[ -e "$f" ]] || { echo "a start beside another process removed $f"; exit 1; }
done
holder_pid=$holder_PID holder_in=${holder[1]}
exec {holder_in}>&-
wait "$holder_pid"
"$bq_invoke" --data-dir "$lib" --cache-dir "$dir/cache" 2>/dev/null
for f in "${staged[@]}"; do
  [[ ! -e "$f" ]] || { echo "the start left $f"; exit 1; }
done
echo ok
