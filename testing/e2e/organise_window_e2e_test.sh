#!/usr/bin/env bash
# End to end in the real program, under a private keyring, against the
# loopback model server: Library → Organise with AI → a request; the run's
# progress shows while the scripted model lists the books and then proposes
# a new folder, two moves and the deletion of a book. The diff leaves the
# deletion unticked; Apply creates the folder and moves the books, and every
# book stays. Applying the same preview again is refused as stale and
# changes nothing; a wrong key ends a run with its error and nothing
# changed; opened again, a request typed replaces the last one; a model
# that answers in prose is asked once more and the run ends. Screenshots
# of each step are left in ARTIFACTS for a person to look at; the library is
# checked in its database.
#   organise_window_e2e_test.sh PROGRAM BQ_INVOKE NODE MODEL_SERVER ARTIFACTS
set -euo pipefail

source "$(dirname "$0")/model_window_session.sh" "$1" "$2" "$3" "$4" "$5" Xvfb xdotool import dbus-run-session dbus-send gnome-keyring-daemon curl sqlite3
shot() { import -window root "$ARTIFACTS/organise-window-$1.png"; }
# Clicks at X Y and waits for what it shows (a click that shows nothing
# goes on after 10 s; what the test waits for next holds it).
click() { after_input -t 10 xdotool mousemove "$1" "$2" click 1 || true; }

key=sk-organise-3301
start_model_server
script() {
  curl -sf -X PUT --data "$1" "http://127.0.0.1:$PORT/__control/script" >/dev/null || fail "script"
}
requests() { curl -sf "http://127.0.0.1:$PORT/__control/log" | grep -o '"seq":' | wc -l; }

files=()
for title in Dune Hyperion Foundation 'Cheap Offers'; do
  printf 'Chapter 1\n\nA story called %s.\n\nChapter 2\n\nThe end.\n' "$title" >"$WORK/$title.txt"
  files+=("\"$WORK/$title.txt\"")
done
invoke --wait import_and_process_books "{\"filePaths\":[$(IFS=,; echo "${files[*]}")]}" >/dev/null || fail "import"
use_model_server "$key"

run_program
wait_for_sql "select count(*) from books" 4 30 || fail "the books were not imported"
uuid() { sql "select uuid from books where title = '$1'"; }
dune=$(uuid Dune)
hyperion=$(uuid Hyperion)
offers=$(uuid 'Cheap Offers')

# The program's loopback endpoint takes no native tool definitions, so the
# model asks for tools in its reply text. Turn one lists the books, turn
# two proposes; each answer comes late enough for the progress to be seen.
json_text() { "$NODE" -e 'process.stdout.write(JSON.stringify(process.argv[1]))' "$1"; }
list_books='{"tool_calls":[{"name":"library.list_books","arguments":{"scope":{"kind":"all","folder_uuid":null,"folder_name":null},"query":null,"offset":0,"limit":40,"include_description":false,"include_tags":false}}]}'
proposal='{"tool_calls":[{"name":"library.propose_changes","arguments":{"changes":[{"kind":"create_folder","folder_name":"Science fiction"},{"kind":"move_book_to_folder","book_uuid":"'$dune'","to_folder_name":"Science fiction"},{"kind":"move_book_to_folder","book_uuid":"'$hyperion'","to_folder_name":"Science fiction"},{"kind":"delete_book","book_uuid":"'$offers'"}]}}]}'
script '{"api_key":"'$key'","rules":[
  {"times":1,"fault":{"head_delay_ms":2500},"reply":{"text":'"$(json_text "$list_books")"'}},
  {"times":1,"fault":{"head_delay_ms":2500},"reply":{"text":'"$(json_text "$proposal")"'}}]}'

# Library, then Organise with AI… in its title bar
click 31 190
click 659 33
shot dialog
xdotool type --delay 20 'Put the science fiction books into a folder of their own.'
wait_until_screen_settles
click 697 225
shot progress
# Both turns answered (each 2.5 s late), and the diff shown.
both_turns() { (($(requests) >= 2)); }
wait_until 60 both_turns || true
wait_until_screen_settles
shot diff
# The deletion, at the end of the diff, apart and not ticked.
xdotool mousemove 450 450 click 5 click 5 click 5 click 5
wait_until_screen_settles
shot diff-deletions
[[ $(requests) -eq 2 ]] || fail "the run did not make its two model requests"
[[ $(sql "select count(*) from book_folders") == 0 ]] || fail "the preview changed the library"
# Apply the ticked changes: the folder and the two moves, not the deletion.
click 700 603
wait_for_sql "select count(*) from book_folders where name = 'Science fiction' and deleted_at is null" 1 30 || true
shot applied
folder=$(sql "select uuid from book_folders where name = 'Science fiction' and deleted_at is null")
[[ -n "$folder" ]] || fail "the folder was not created"
moved=$(sql "select group_concat(book_uuid) from (select book_uuid from book_folder_memberships where folder_uuid = '$folder' and deleted_at is null order by book_uuid)")
expected=$(printf '%s\n' "$dune" "$hyperion" | sort | paste -sd,)
[[ "$moved" == "$expected" ]] || fail "the folder holds '$moved', not the two moved books"
[[ $(sql "select count(*) from books") == 4 ]] || fail "a book was deleted though its deletion was not ticked"
# The same preview again: stale, refused, nothing changed.
memberships=$(sql "select count(*) from book_folder_memberships")
click 700 603
shot stale
[[ $(sql "select count(*) from book_folders") == 1 ]] || fail "the second apply changed the folders"
[[ $(sql "select count(*) from book_folder_memberships") == "$memberships" ]] || fail "the second apply moved books"
# Back in the grid: the new folder, and every book on the shelf or in it.
click 600 603
shot grid
click 263 128
shot folder

# A wrong key ends a run with the service's error, and nothing changes.
script '{"api_key":"sk-other"}'
click 659 33
asked=$(requests)
click 697 225
asked_again() { (($(requests) > asked)); }
wait_until 30 asked_again || true
wait_until_screen_settles
shot wrong-key
[[ $(sql "select count(*) from books") == 4 ]] || fail "a failed run changed the books"
[[ $(sql "select count(*) from book_folders") == 1 ]] || fail "a failed run changed the folders"

# Opened again, the dialog shows the last request selected: a new request
# typed replaces it, and only the new one reaches the model.
click 737 603
script '{"api_key":"'$key'","rules":[{"reply":{"text":"{\"tool_calls\":[]}"}}]}'
curl -sf -X POST "http://127.0.0.1:$PORT/__control/reset" >/dev/null
click 659 33
xdotool type --delay 20 'Tag everything as old.'
wait_until_screen_settles
shot new-request
click 697 225
new_request_sent() { grep -q 'Tag everything as old.' < <(curl -sf "http://127.0.0.1:$PORT/__control/log"); }
wait_until 30 new_request_sent || true
sent=$(curl -sf "http://127.0.0.1:$PORT/__control/log")
grep -q 'Tag everything as old.' <<<"$sent" || fail "the new request did not reach the model"
if grep -q 'Put the science fiction' <<<"$sent"; then fail "the new request went out with the last one before it"; fi

# A model that answers in prose is asked once more, then the run ends with
# the sentence that says so: two requests, not one per turn.
script '{"api_key":"'$key'","rules":[{"reply":{"text":"I would tag every book as old, and put the classics together."}}]}'
curl -sf -X POST "http://127.0.0.1:$PORT/__control/reset" >/dev/null
click 737 603
click 659 33
click 697 225
wait_for_log 'failed \(organize_model_skipped_tools\)' 20 || fail "a model answering in prose did not end the run as such"
shot prose
[[ $(requests) == 2 ]] || fail "a model answering in prose was asked $(requests) times, not twice"
stop_program
if grep -ra -- "$key" "$DATA" "$WORK/window.log" >/dev/null; then fail "the key was written in the clear"; fi
echo "organise window: ok (screenshots in $ARTIFACTS)"
