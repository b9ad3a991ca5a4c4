#!/usr/bin/env bash
# End-to-end check of the reading commands through bq-invoke: a session is
# started, paused, resumed, checkpointed and stopped in one process; its
# slice lands on today's local date and the daily statistics and book totals
# follow; a position at the end finishes the book; the statistics views
# answer. bq-invoke runs a batch without pauses, so a few thousand cheap
# statistics calls stand in for reading time between the session commands.
set -euo pipefail
bq_invoke=$1
source "$(dirname "$0")/invoke_session.sh"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

"$bq_invoke" --data-dir "$dir/app" >/dev/null 2>&1 || true
db="$dir/app/data.db"
sqlite3 "$db" "INSERT INTO books(uuid, title, path, size, added_at, updated_at)
               VALUES('book-1', 'One', 'books/one.epub', 10, 1, 1);"

cat > "$dir/batch" <<'BATCH'
start_book_reading_session {"bookUuid":"book-1"}
BATCH
session=$("$bq_invoke" --data-dir "$dir/app" --batch "$dir/batch" 2>/dev/null | grep -v "^{\"event\"" | head -1)
[[ "$session" =~ ^\"[0-9a-f-]{36}\"$ ]] || { echo "start replied $session"; exit 1; }

# One process keeps the runtime across the whole sequence.
cat > "$dir/batch" <<'BATCH'
start_book_reading_session {"bookUuid":"book-1"}
pause_book_reading_session {"sessionUuid":"not-active"}
resume_book_reading_session {"sessionUuid":"not-active"}
record_book_reading_location {"bookUuid":"book-1","location":{"cfi":"epubcfi(/6/2)","percentage":0.5}}
get_book_reading_stats_summary {"bookUuid":"book-1"}
get_reading_stats_overview {}
get_home_reading_stats {}
get_library_collection_summary {}
get_book_detail {"bookUuid":"nope"}
record_book_reading_location {"bookUuid":"book-1","location":{"percentage":0.99}}
get_recently_read_books {"limit":0}
remove_book_from_recent_reading {"bookUuid":"book-1"}
get_recently_read_books {"limit":5}
mark_book_opened {"bookUuid":"book-1"}
BATCH
out=$("$bq_invoke" --data-dir "$dir/app" --batch "$dir/batch" 2>/dev/null || true)
printf '%s\n' "$out" > "$dir/out"

python3 - "$dir/out" "$db" <<'PY'
import json, sqlite3, sys, time
lines = [json.loads(l) for l in open(sys.argv[1]) if l.strip()]
replies = [l for l in lines if not (isinstance(l, dict) and "event" in l)]
events = [l for l in lines if isinstance(l, dict) and "event" in l]
def check(cond, what):
    if not cond:
        print("FAIL:", what); print("\n".join(json.dumps(l) for l in lines)); sys.exit(1)
start, pause_other, resume_other, loc1, summary, overview, home, collection, detail, loc2, recent0, hide, recent_after, opened = replies
check(isinstance(start, str) and len(start) == 36, "new session id")
check(pause_other is None and resume_other is False, "unknown session ids reply null/false")
check(loc1["last_cfi"] == "epubcfi(/6/2)" and loc1["finished_at"] is None, "location saved")
check(summary == {"total_read_seconds": 0, "total_estimated_chars": 0, "reading_session_count": 2,
                  "active_reading_days": 1}, "book summary %r" % summary)
check(overview["today"]["session_count"] == 2 and overview["current_streak_days"] == 1
      and overview["all_time"]["book_count"] == 1, "overview %r" % overview)
check(len(home["streak"]["days"]) == 371 and home["streak"]["current_streak_days"] == 1, "home streak")
check(collection == {"book_count": 1, "total_readable_chars": 0}, "collection")
check(detail == {"error": {"code": "book_not_found", "message": "book not found"}}, "detail of an unknown book %r" % detail)
check(isinstance(loc2["finished_at"], int) and loc2["last_cfi"] is None, "end position finishes the book")
check(recent0 == [], "finished books are hidden by default")
check(hide is None and recent_after == [] and opened is None, "reading home hide and show")
kinds = [e["event"] for e in events]
check(all(k == "brindlequay:core-domain-changes" for k in kinds) and len(kinds) >= 4, "events %r" % kinds)
loc_event = events[-3]["payload"]["changes"] if len(events) >= 3 else {}
db = sqlite3.connect(sys.argv[2])
today = time.strftime("%Y-%m-%d")
rows = db.execute("SELECT local_date, counts_as_session FROM book_reading_session_slices").fetchall()
check(rows and all(r == (today, 1) for r in rows), "slices on today's local date: %r" % rows)
daily = db.execute("SELECT session_count FROM book_reading_daily_stats WHERE local_date = ?", (today,)).fetchall()
check(daily == [(2,)], "daily statistics %r" % daily)
total = db.execute("SELECT reading_session_count FROM book_stats WHERE book_uuid='book-1'").fetchone()
check(total == (2,), "book totals %r" % (total,))
PY
# Timed session: one process driven line by line, reading and paused for
# real time between the session commands. The pauses below are that
# reading time, the input of what is checked, not waits for a state. Each
# command's send and reply are timed here, so that the seconds credited are
# checked against the windows the program's own clock can have seen: at
# least the time from one reply to the next send, at most the time from
# one send to the next reply, whatever a loaded machine adds between them.
# The pause is made longer than those windows' slack, so that paused time
# credited could not hide in it.
sqlite3 "$db" "INSERT INTO books(uuid, title, path, size, added_at, updated_at)
               VALUES('book-2', 'Two', 'books/two.epub', 10, 1, 1);"
start_invoke_session "$dir" /dev/null "$bq_invoke" --data-dir "$dir/app"
# The command, its reply in `got`, and the times before the send and after
# the reply in `sent` and `replied` (seconds, as EPOCHREALTIME gives them).
timed() { sent=$EPOCHREALTIME; send "$1"; reply; replied=$EPOCHREALTIME; }
timed 'start_book_reading_session {"bookUuid":"book-2"}'; session=${got//\"/}; times="$sent $replied"
sleep 1.3
timed "pause_book_reading_session {\"sessionUuid\":\"$session\"}"; paused=$got; times+=" $sent $replied"
paused_for=$(python3 -c 'import sys; s0, s1, p0, p1 = map(float, sys.argv[1:]); print(round(2 + 2 * ((p1 - s0) - (p0 - s1)), 3))' $times)
sleep "$paused_for"
timed "resume_book_reading_session {\"sessionUuid\":\"$session\"}"; resumed=$got; times+=" $sent $replied"
sleep 1.3
timed "checkpoint_book_reading_session {\"sessionUuid\":\"$session\"}"; checked=$got; times+=" $sent $replied"
send "stop_book_reading_session {\"sessionUuid\":\"$session\"}"; reply; stopped=$got
send "stop_book_reading_session {\"sessionUuid\":\"$session\"}"; reply; again=$got
stop_invoke_session
python3 - "$db" "$session" "$times" "$paused" "$resumed" "$checked" "$stopped" "$again" <<'PY'
import json, math, sqlite3, sys, time
db_path, session, times, *texts = sys.argv[1:]
s0, s1, p0, p1, r0, r1, c0, c1 = map(float, times.split())
paused, resumed, checked, stopped, again = [json.loads(t) for t in texts]
def check(cond, what):
    if not cond:
        print("FAIL:", what, texts, times); sys.exit(1)
# The whole seconds of what was read before the pause, and of both parts
# before the checkpoint: between the least and the most the program can
# have measured.
first_least, first_most = p0 - s1, p1 - s0
both_least, both_most = first_least + (c0 - r1), first_most + (c1 - r0)
check(math.floor(first_least) <= paused["total_read_seconds"] <= math.floor(first_most),
      "pause credits the whole seconds read (%.2f-%.2f s)" % (first_least, first_most))
check(resumed is True, "resume of the active session")
check(math.floor(both_least) <= checked["total_read_seconds"] <= math.floor(both_most),
      "checkpoint credits what was read before and after the pause (%.2f-%.2f s)" % (both_least, both_most))
check(stopped["total_read_seconds"] >= checked["total_read_seconds"], "stop keeps the totals")
check(again is None, "a stopped session is no longer active")
db = sqlite3.connect(db_path)
today = time.strftime("%Y-%m-%d")
slices = db.execute("SELECT local_date, read_seconds, counts_as_session FROM "
                    "book_reading_session_slices WHERE session_uuid = ?", (session,)).fetchall()
check(len(slices) == 1 and slices[0][0] == today and slices[0][2] == 1, "one slice today %r" % slices)
seconds = slices[0][1]
check(seconds == stopped["total_read_seconds"], "slice and book totals agree")
daily = db.execute("SELECT read_seconds, session_count FROM book_reading_daily_stats WHERE "
                   "book_uuid = 'book-2' AND local_date = ?", (today,)).fetchall()
check(daily == [(seconds, 1)], "daily statistics follow %r" % daily)
# Time paused and counted would put the checkpoint past the most it may
# credit (the pause is longer than the windows' slack), unless the second
# part's own slack grew past the pause; that is said, not passed over.
paused_least = r0 - p1
if math.floor(both_least + paused_least) <= math.floor(both_most):
    print("FAIL: the machine was too slow to tell paused time from read time "
          "(%.2f s paused, %.2f-%.2f s read)" % (paused_least, both_least, both_most)); sys.exit(1)
PY
echo "reading e2e: 1 passed, 0 failed"
