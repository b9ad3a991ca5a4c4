#!/usr/bin/env bash
# The remote log losing what devices had read, under connected devices.
# The server's sync folder emptied, or put back from an older copy: each
# device's next runs find the account's history gone or older than what it
# read, say so, and send everything they hold again; a device connected
# afterwards gets every book and record, those made after the copy was
# taken among them. Before, every run of the old devices failed on the
# vanished or older heads for good and a new device got nothing. The folder
# emptied twice: a device that sent everything again beside another
# device's refill still finds the second. The folder emptied, refilled and
# put back to a copy from before the emptying whose heads reach further
# than the refilled ones: each device still finds its own history
# replaced. A device's saved view of the log unreadable while the folder was
# put back: it says so once and sends everything again. One
# transaction document lost or cut short: its writer stores it again.
# Through lighttpd's WebDAV, then (with NODE) the loopback S3 server behind
# its middleware. Needs root for the mount namespace; skipped (77)
# otherwise.
#   remote_log_recovery_e2e_test.sh BQ_INVOKE [NODE]
set -euo pipefail
BQ="$1"
NODE="${2:-}"
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$HERE/sync_devices.sh"
# Failures of the steps whose output is read go to the test's log.
die() {
  echo "FAIL: $*" >&2
  exit 1
}

connect() {
  local out
  if [[ "$kind" == s3 ]]; then
    out="$(device "$1" "$(save_s3 "$endpoint" bq-test-secret)")"
  else
    out="$(device "$1" "save_webdav_connection {\"input\":{\"server_url\":\"$server_url\",\"username\":\"reader\",\"password\":\"bq-secret\"}}")"
  fi
  [[ "$(reply_value "$out" 0 'r.get("configured")')" == True ]] || fail "$kind $1 connect: $out"
}
# The folder that holds the account's sync log on the server.
log_folder() {
  find "$server_dir" -type d -name Brindlequay -print -quit
}
# One manual run of device $1, waiting for the imports it starts; prints
# the run's reply.
# A manual intent recorded in the second of the device's last run joins
# that run's; each run starts in a second of its own.
run_once() {
  local last="$WORK/$1/last-run"
  [[ -f "$last" ]] && while (($(date +%s) <= $(cat "$last"))); do sleep 0.1; done
  BQ_WAIT=1 device "$1" "$intent_manual" "$run_due" | sed -n 2p
  date +%s >"$last"
}
# Runs device $1 until a run completes (at most $2 runs); prints the number
# of runs, and keeps the first run's reply in $WORK/first-$1.
runs_until_completed() {
  local name="$1" most="$2" run out
  for run in $(seq "$most"); do
    out="$(run_once "$name")"
    [[ "$run" == 1 ]] && printf '%s\n' "$out" >"$WORK/first-$name"
    if [[ "$(reply_value "$out" 0 'r.get("completion")')" == completed ]]; then
      echo "$run"
      return
    fi
  done
  die "$kind $name: no run completed in $most runs; the last: $out"
}
# What device $1 holds that the test counts, in one line.
holdings() {
  sql "$1" "SELECT (SELECT count(*) FROM books) || ' books; notes: ' ||
    coalesce((SELECT group_concat(title, ',') FROM (SELECT title FROM notes WHERE deleted_at IS NULL ORDER BY title)), '') ||
    '; tags: ' || coalesce((SELECT group_concat(name, ',') FROM (SELECT DISTINCT name FROM book_tags WHERE deleted_at IS NULL ORDER BY name)), '') ||
    '; folders: ' || coalesce((SELECT group_concat(name, ',') FROM (SELECT name FROM book_folders WHERE deleted_at IS NULL ORDER BY name)), '')"
}
# Device $1 holds what $2 names (a line of holdings), its book files among
# them.
expect_holdings() {
  [[ "$(holdings "$1")" == "$2" ]] || fail "$kind $3: $1 holds $(holdings "$1"), not $2"
  [[ "$(sql "$1" "SELECT count(*) FROM books WHERE path IS NOT NULL AND path != ''")" == "${2%% books*}" ]] ||
    fail "$kind $3: $1 lacks book files"
}
# A fresh device C connects and runs until it completes and holds what A
# holds; prints the runs it took.
new_device_gets_everything() {
  local what="$1" runs expected
  rm -rf "$WORK/C/data" "$WORK/C/cache" "$WORK/C/home"
  connect C
  expected="$(holdings A)"
  for runs in $(seq 4); do
    run_once C >"$WORK/C-last"
    [[ "$(holdings C)" == "$expected" ]] && break
  done
  expect_holdings C "$expected" "$what, new device" >&2
  echo "$runs"
}
# Both devices after the server's folder was replaced: each one's first run
# says what happened, runs complete within four runs on each (a run that
# finds more of the device's own changes queued meanwhile leaves them to
# the next), both end with
# what both held, and a new device gets it all.
expect_recovery() {
  local what="$1" all="$2" a b again c
  a="$(runs_until_completed A 4)"
  b="$(runs_until_completed B 4)"
  for name in A B; do
    [[ "$(reply_value "$(cat "$WORK/first-$name")" 0 'r.get("user_error_code")')" == remote_history_replaced ]] ||
      fail "$kind $what: $name's first run does not say the server's data was replaced: $(cat "$WORK/first-$name")"
    [[ "$(reply_value "$(cat "$WORK/first-$name")" 0 'r.get("user_message_en") or ""')" == *"emptied or put back from an older copy"* ]] ||
      fail "$kind $what: $name's first run has no sentence for it"
  done
  cp "$WORK/first-A" "$WORK/replaced-A"
  # A's next run takes what B sent again.
  again="$(runs_until_completed A 4)"
  expect_holdings A "$all" "$what"
  expect_holdings B "$all" "$what"
  c="$(new_device_gets_everything "$what")"
  echo "$kind $what: runs until completed A=$a B=$b, then A=$again; new device C=$c;" \
    "first runs: A $(reply_value "$(cat "$WORK/replaced-A")" 0 'r.get("completion"), r.get("deferred_reason")')," \
    "B $(reply_value "$(cat "$WORK/first-B")" 0 'r.get("completion"), r.get("deferred_reason")')"
}

# Devices with nothing yet, and an empty server of the kind $1.
start_afresh() {
  kind="$1"
  rm -rf "$WORK"/[ABC]/data "$WORK"/[ABC]/cache "$WORK"/[ABC]/home "$WORK"/[ABC]/last-run
  if [[ "$kind" == s3 ]]; then
    start_s3_server "$WORK/s3"
    server_dir="$WORK/s3/objects"
  else
    rm -rf "$WORK/server-lighttpd"
    start_server lighttpd
    server_dir="$WORK/server-lighttpd/root"
  fi
}

scenario() {
  start_afresh "$1"
  connect A
  connect B
  local src="$WORK/books-src" book out
  out="$(BQ_WAIT=1 device A "import_and_process_books {\"filePaths\":[\"$src/one.epub\",\"$src/two.epub\",\"$src/three.epub\"]}")"
  [[ "$(sql A "SELECT count(*) FROM books")" == 3 ]] || fail "$kind: A's imports: $out"
  book="$(sql A "SELECT uuid FROM books ORDER BY title LIMIT 1")"
  note A "A before"
  note A "A gone"
  device A "add_book_tag {\"bookUuid\":\"$book\",\"name\":\"sea\"}" >/dev/null
  local scan_at
  scan_at="$(sql A "SELECT coalesce(max(earliest_at), 0) FROM cloud_sync_intents WHERE status = 'pending' AND requires_scan = 1")"
  while (($(date +%s) <= scan_at)); do sleep 1; done
  runs_until_completed A 3 >/dev/null
  note B "B before"
  runs_until_completed B 3 >/dev/null
  runs_until_completed A 3 >/dev/null
  expect_holdings B "3 books; notes: A before,A gone,B before; tags: sea; folders: " "before"

  # The copy the server's folder is put back from later.
  local copy="$WORK/copy-$kind"
  cp -a "$(log_folder)" "$copy"

  # Made after the copy: a note and a folder on A, a tag on B; and a note
  # deleted on A, which the copy still holds.
  note A "A since"
  device A "delete_note {\"noteUuid\":\"$(sql A "SELECT uuid FROM notes WHERE title = 'A gone'")\"}" >/dev/null
  device A 'create_book_folder {"name":"Shelf since"}' >/dev/null
  device B "add_book_tag {\"bookUuid\":\"$book\",\"name\":\"since\"}" >/dev/null
  runs_until_completed A 3 >/dev/null
  runs_until_completed B 3 >/dev/null
  runs_until_completed A 3 >/dev/null
  local all="3 books; notes: A before,A since,B before; tags: sea,since; folders: Shelf since"
  expect_holdings B "$all" "since"

  # The folder put back from the copy: what was made since is sent again.
  local log
  log="$(log_folder)"
  rm -rf "$log"
  cp -a "$copy" "$log"
  expect_recovery "put back" "$all"

  # The folder emptied.
  note B "B after"
  runs_until_completed B 3 >/dev/null
  rm -rf "$(log_folder)"
  expect_recovery emptied "3 books; notes: A before,A since,B after,B before; tags: sea,since; folders: Shelf since"
  stop_server
}

# The folder emptied twice, with three devices: A and B send everything
# again after the first, B a note made since among it; C and A refill the
# log after the second before B runs. B's next run must still find the log
# replaced and send its note again, so that every device ends with it.
# Before, B kept a view of the log its next run did not trust, took the
# emptied log for a fresh one and its note stayed on B alone.
emptied_twice() {
  start_afresh "$1"
  local name all
  for name in A B C; do
    connect "$name"
    note "$name" "$name first"
  done
  for name in A B C A B; do runs_until_completed "$name" 3 >/dev/null; done
  rm -rf "$(log_folder)"
  note B "B between"
  for name in A B; do runs_until_completed "$name" 2 >/dev/null; done
  rm -rf "$(log_folder)"
  for name in C A; do runs_until_completed "$name" 2 >/dev/null; done
  runs_until_completed B 4 >/dev/null
  [[ "$(reply_value "$(cat "$WORK/first-B")" 0 'r.get("user_error_code")')" == remote_history_replaced ]] ||
    fail "$kind emptied twice: B's run does not find the log replaced: $(cat "$WORK/first-B")"
  for name in C A; do runs_until_completed "$name" 2 >/dev/null; done
  all="0 books; notes: A first,B between,B first,C first; tags: ; folders: "
  for name in A B C; do expect_holdings "$name" "$all" "emptied twice"; done
  echo "$kind emptied twice: every device holds B's note"
  stop_server
}

# The folder emptied, refilled by both devices, then put back to a copy
# taken before the emptying, when both had made more commits than they have
# made since: each one's head in the copy stands some generations and
# sequences beyond the one the devices know, as a step forward would. A note A made after the
# refill, which B never received, is in no copy; A's next run must find
# its own history replaced and send the note again, so that a new device
# gets it. Before, A took the copy's old head for its own step forward and
# the note stayed on A alone.
put_back_from_before_emptying() {
  start_afresh "$1"
  connect A
  connect B
  local i copy="$WORK/early-copy-$kind" log
  for i in 1 2 3 4; do
    for name in A B; do
      note "$name" "$name old $i"
      runs_until_completed "$name" 3 >/dev/null
    done
  done
  rm -rf "$copy"
  cp -a "$(log_folder)" "$copy"
  rm -rf "$(log_folder)"
  for name in A B; do runs_until_completed "$name" 2 >/dev/null; done
  note A "A after emptying"
  runs_until_completed A 4 >/dev/null
  log="$(log_folder)"
  rm -rf "$log"
  cp -a "$copy" "$log"
  for name in A B; do
    runs_until_completed "$name" 2 >/dev/null
    [[ "$(reply_value "$(cat "$WORK/first-$name")" 0 'r.get("user_error_code")')" == remote_history_replaced ]] ||
      fail "$kind put back from before emptying: $name's run does not find the log replaced: $(cat "$WORK/first-$name")"
  done
  runs_until_completed A 4 >/dev/null
  local all="0 books; notes: A after emptying,A old 1,A old 2,A old 3,A old 4,B old 1,B old 2,B old 3,B old 4; tags: ; folders: "
  expect_holdings A "$all" "put back from before emptying"
  expect_holdings B "$all" "put back from before emptying"
  new_device_gets_everything "put back from before emptying" >/dev/null
  echo "$kind put back from before emptying: both devices found the log replaced; a new device holds A's note"
  stop_server
}

# A's saved view of the log no longer reads (cut short, as a torn write
# leaves it) while the server's folder was put back to a copy from before
# A's last note: A cannot tell what the log lost, so its next run reads
# the log again and sends everything again, says so in its reply and once
# in its log, and the next run says nothing more; a new device gets the
# note. Before, the view was dropped without a word, the put-back copy
# looked like a fresh log and the note stayed on A alone.
unreadable_view() {
  start_afresh "$1"
  connect A
  connect B
  note A "A first"
  runs_until_completed A 3 >/dev/null
  runs_until_completed B 3 >/dev/null
  local copy="$WORK/view-copy-$kind" log out
  rm -rf "$copy"
  cp -a "$(log_folder)" "$copy"
  note A "A unseen"
  runs_until_completed A 3 >/dev/null
  log="$(log_folder)"
  rm -rf "$log"
  cp -a "$copy" "$log"
  sql A "UPDATE cloud_sync_remote_snapshots SET payload_json = substr(payload_json, 1, length(payload_json) / 2)"
  : >"$WORK/A/invoke.log"
  runs_until_completed A 4 >/dev/null
  out="$(cat "$WORK/first-A")"
  [[ "$(reply_value "$out" 0 'r.get("user_error_code")')" == remote_view_unreadable ]] ||
    fail "$kind unreadable view: A's run does not say its saved view was unreadable: $out"
  [[ "$(reply_value "$out" 0 'r.get("user_message_en") or ""')" == *"could not be read"* ]] ||
    fail "$kind unreadable view: A's run has no sentence for it"
  out="$(run_once A)"
  [[ "$(reply_value "$out" 0 'r.get("completion"), r.get("user_error_code")')" == "('completed', None)" ]] ||
    fail "$kind unreadable view: A's next run: $out"
  [[ "$(grep -c 'remote log is unreadable' "$WORK/A/invoke.log")" == 1 ]] ||
    fail "$kind unreadable view: A's log says it $(grep -c 'remote log is unreadable' "$WORK/A/invoke.log") times"
  runs_until_completed B 4 >/dev/null
  local all="0 books; notes: A first,A unseen; tags: ; folders: "
  expect_holdings B "$all" "unreadable view"
  new_device_gets_everything "unreadable view" >/dev/null
  echo "$kind unreadable view: A said so once and sent its note again; a new device holds it"
  stop_server
}

# One transaction document of A's gone from the server, or cut short: a
# device connected afterwards waits for it; A's next run stores it again
# from its journal, byte for byte, and the new device's next run completes
# with A's note. Before, the new device's runs were held back for good and A
# never noticed.
lost_transaction() {
  start_afresh "$1"
  connect A
  connect B
  note A "Kept one"
  runs_until_completed A 3 >/dev/null
  note A "Kept two"
  runs_until_completed A 3 >/dev/null
  local writer file original="$WORK/original-$kind" damage out c a
  writer="$(sql A "SELECT value FROM cloud_sync_state WHERE key LIKE 'cloud.sync.writer.%.id'")"
  file="$(grep -rl "Kept one" "$(log_folder)/v3/transactions/$writer" | head -1)"
  [[ -n "$file" ]] || fail "$kind: A's transaction of its first note is not on the server"
  cp "$file" "$original"
  for damage in gone cut; do
    if [[ "$damage" == gone ]]; then
      # s3rver keeps an object's checksum and metadata beside it.
      rm -f "${file%._S3rver_object}"*
    else
      truncate -s $(($(stat -c %s "$file") / 2)) "$file"
    fi
    rm -rf "$WORK/C/data" "$WORK/C/cache" "$WORK/C/home"
    connect C
    out="$(run_once C)"
    [[ "$(reply_value "$out" 0 'r.get("completion")')" != completed ]] ||
      fail "$kind $damage: the new device's run completed without A's transaction: $out"
    a="$(runs_until_completed A 4)"
    cmp -s "$file" "$original" || fail "$kind $damage: A did not store its transaction again"
    c="$(runs_until_completed C 2)"
    [[ "$(sql C "SELECT count(*) FROM notes WHERE title = 'Kept one' AND deleted_at IS NULL")" == 1 ]] ||
      fail "$kind $damage: the new device lacks the note of the lost transaction: $(holdings C)"
    out="$(run_once B)"
    [[ "$(reply_value "$out" 0 'r.get("completion")')" == completed ]] || fail "$kind $damage: B's run: $out"
    echo "$kind transaction $damage: A restored it in $a run(s); the new device completed $c run(s) later"
  done
  stop_server
}

mkdir -p "$WORK/books-src"
for title in one two three; do make_text_epub "$WORK/books-src/$title.epub" "Book $title" 20; done
scenario lighttpd
emptied_twice lighttpd
put_back_from_before_emptying lighttpd
unreadable_view lighttpd
lost_transaction lighttpd
if [[ -n "$NODE" ]]; then
  make_ca
  scenario s3
  emptied_twice s3
  put_back_from_before_emptying s3
  unreadable_view s3
  lost_transaction s3
fi
echo PASS
