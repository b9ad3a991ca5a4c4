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
[[ "$tables" == 69 && "$indexes" == 86 && "$triggers" == 14 && "$mode" == wal ]]

dump() { sqlite3 "$db" ".dump"; }
before=$(dump)
"$bq_invoke" --data-dir "$dir/app" 2>/dev/null
after=$(dump)
[[ "$before" == "$after" ]] || { echo "second run changed the database"; diff <(echo "$before") <(echo "$after") | head; exit 1; }

# A command that no area has registered is answered as the shell answers it.
set +e
reply=$("$bq_invoke" --data-dir "$dir/app" no_such_command '{}' 2>/dev/null)
status=$?
set -e
[[ "$status" == 1 && "$reply" == '"Command no_such_command not found"' ]] || { echo "unexpected reply: $status $reply"; exit 1; }
echo ok
