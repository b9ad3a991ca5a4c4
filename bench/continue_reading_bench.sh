#!/usr/bin/env bash
# "Continue reading" after a restart, in the real program under Xvfb, timed
# from the screen: the book of bench/make_reopen_book.py in one of its
# shapes (by default 90kb, a standards document's chapter of 90 KB) is read
# once at a block inside its long chapter (bench/reopen_place.py) and left
# there, at the page the reader showed; the program is started afresh on that
# library each run, and as soon as the reading home shows "Continue
# reading" it is clicked (XTest). From the click, the page area of the
# window is read every few milliseconds until it has not changed for 5 s
# since the reader laid the book out whole at its place (the surface:landed
# mark of its log: a long chapter laid out whole after its first page can
# draw that page again seconds later; bench/continue_reading_probe.py).
# Prints, per run and as medians, the ms from the start to the button
# shown, and from the click to the first change, to the first page of text
# and to the LAST change of the page area (a page shown and then moved or
# drawn again counts to its last change),
# with the machine's load (its one-minute average as the page settled), how
# often the reader's page loaded and the program's timing marks in ms after
# the click.
#
# BQ_BENCH_BOOKS=N puts N other books (40 by default) in the library beside
# it. BQ_BENCH_LOAD=N runs `stress-ng --cpu N` beside the program during the
# runs (stress-ng must be installed), for a loaded machine; the load already
# on the machine counts too and is printed. BQ_BENCH_KEEP=DIR keeps the runs'
# logs there, and every change of the page area as a picture.
# BQ_BENCH_TURNS=1 turns a page forward and back there before the place is
# left, as a reader who reads on from it. BQ_BENCH_QUIET=S waits for the page area to stay the same S seconds (5 by
# default) before a run ends. BQ_BENCH_CLICK_AFTER=S clicks S seconds after the button shows instead
# of at once, as a reader who looks at the home first.
# BQ_BENCH_KEY_AFTER=S presses the Right arrow S seconds after the first
# page of text shows and times the key's answer (the page turned), as a
# reader who reads on at once; the last change then counts that turn.
# BQ_BENCH_EPUB=FILE reads that EPUB instead of a shape, left at
# BQ_BENCH_PLACE="HEADING FRACTION" (the block of the chapter holding HEADING
# at FRACTION of its text, as bench/reopen_place.py finds it), and
# BQ_BENCH_PANDOC_ARGS passes options to pandoc as it makes a shape's book
# (a stylesheet with "--css FILE").
# BQ_BENCH_SCRIPTS=1 turns on "Allow scripts in books" before the runs. Run
# by hand; not part of ctest.
#
#   bench/continue_reading_bench.sh BUILD_DIR [RUNS] [SHAPE]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(cd "${1:?usage: $0 BUILD_DIR [RUNS] [SHAPE]}" && pwd)
runs=${2:-5}
shape=${3:-90kb}
for tool in pandoc python3 sqlite3 Xvfb dbus-run-session; do
  command -v "$tool" >/dev/null || { echo "$tool is missing" >&2; exit 2; }
done
work=$(mktemp -d)
stress_pid="" xvfb_pid="" app_pid=""
stop_program() {
  [[ -n "$app_pid" ]] || return 0
  kill -TERM -- "-$app_pid" 2>/dev/null || true
  for _ in $(seq 1 50); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.2; done
  kill -KILL -- "-$app_pid" 2>/dev/null || true
  wait "$app_pid" 2>/dev/null || true
  app_pid=""
}
source "$here/../testing/secrets/remove_private_tree.sh"
cleanup() {
  stop_program
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null || true
  [[ -n "$stress_pid" ]] && kill "$stress_pid" 2>/dev/null || true
  stop_private_tree_processes "$work"
  remove_private_tree "$work"
}
trap cleanup EXIT
# A runtime folder of its own: what the program's session bus starts (a
# keyring for a secret request) finds no daemon of the login's there.
export XDG_RUNTIME_DIR="$work/run"
mkdir -p "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
source "$here/free_display.sh"
export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 LIBGL_ALWAYS_SOFTWARE=1

# The library: the book, left at the place of the reopening benchmark.
mkdir -p "$work/in"
if [[ -n "${BQ_BENCH_EPUB:-}" ]]; then
  cp "$BQ_BENCH_EPUB" "$work/in/long.epub"
  place=${BQ_BENCH_PLACE:?BQ_BENCH_EPUB needs BQ_BENCH_PLACE}
  heading=${place% *} fraction=${place##* }
else
  read -r heading fraction < <(python3 "$here/make_reopen_book.py" "$shape" "$work/in/long.md")
  (cd "$work/in" && pandoc long.md ${BQ_BENCH_PANDOC_ARGS:-} -o long.epub)
fi
cfi=$(python3 "$here/reopen_place.py" "$work/in/long.epub" "$heading" "$fraction" 2>"$work/place.txt")
echo "EPUB $(stat -c %s "$work/in/long.epub") bytes, $(cat "$work/place.txt"), saved place $cfi"
# Other books beside it, as in a reader's library: their covers are drawn
# and their pages shown in the library as the program starts.
others=${BQ_BENCH_BOOKS:-40}
paths=("$work/in/long.epub")
for n in $(seq 1 "$others"); do
  python3 -c 'import random, sys
random.seed(int(sys.argv[1]))
words = ["".join(random.choice("abcdefghiklmnoprstuw") for _ in range(random.randint(2, 8))) for _ in range(800)]
print(f"---\ntitle: Shelf Book {sys.argv[1]}\nauthor: Writer {int(sys.argv[1]) % 7}\n---\n")
for c in range(1, 6):
    print(f"# Part {c}\n")
    for _ in range(20):
        print(" ".join(random.choice(words) for _ in range(80)) + ".\n")' "$n" >"$work/in/shelf$n.md"
  (cd "$work/in" && pandoc "shelf$n.md" -o "shelf$n.epub")
  paths+=("$work/in/shelf$n.epub")
done
library="$work/library/com.morvai.brindlequay"
invoke() { "$build/tools/bq-invoke" --data-dir "$library" --cache-dir "$work/library-cache" --wait "$@"; }
invoke import_and_process_books "$(python3 -c 'import json, sys; print(json.dumps({"filePaths": sys.argv[1:]}))' "${paths[@]}")" >/dev/null 2>"$work/import.log"
book=$(sqlite3 "$library/data.db" "SELECT uuid FROM books WHERE title NOT LIKE 'Shelf Book %'")
start_free_display 140 199
turns=""
[[ -n "${BQ_BENCH_TURNS:-}" ]] && turns=', {"key": "ArrowRight"}, {"key": "ArrowLeft"}'
# The book read at that block once, as a reader leaves it: the reader saves
# the place at the top of the page it shows there.
dbus-run-session -- "$build/testing/e2e/bq-reader-steps-e2e" --data-dir "$library" --cache-dir "$work/library-cache" \
  --config-dir "$work/library-config" --shots "$work/shots" --book "book=$book" \
  --steps "[{\"open\": \"book\", \"at\": \"$cfi\"}$turns, {\"record\": \"left\"}]" >"$work/left.log" 2>&1 ||
  { cat "$work/left.log" >&2; exit 1; }
if [[ -n "${BQ_BENCH_SCRIPTS:-}" ]]; then
  WORK=$work
  source "$here/../testing/e2e/allow_book_scripts.sh"
  allow_book_scripts || { echo "scripts could not be allowed" >&2; exit 1; }
  echo "scripts allowed in books"
fi
echo "left at $(sqlite3 "$library/data.db" "SELECT last_cfi || ' ' || last_percentage FROM book_stats WHERE book_uuid = '$book'")"

if [[ -n "${BQ_BENCH_LOAD:-}" ]]; then
  command -v stress-ng >/dev/null || { echo "stress-ng is missing (BQ_BENCH_LOAD)" >&2; exit 2; }
  stress-ng --cpu "$BQ_BENCH_LOAD" --timeout 3600 >/dev/null 2>&1 &
  stress_pid=$!
  # The load average follows in about a minute.
  sleep 40
fi

# The main window's default size at the top left (no window manager): the
# reading home's "Continue reading" button, and the page area under the
# reader's top bar and above its bottom one.
button=261,234,149,32
page=0,44,900,592
results=()
for run in $(seq 1 "$runs"); do
  home="$work/run$run"
  mkdir -p "$home"
  cp -a "$work/library/com.morvai.brindlequay" "$home/"
  launched=$(date +%s%3N)
  XDG_DATA_HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" BRINDLEQUAY_LOG=debug \
    setsid dbus-run-session -- "$build/app/brindlequay" >"$home/window.log" 2>&1 </dev/null &
  app_pid=$!
  frames=()
  [[ -n "${BQ_BENCH_KEEP:-}" ]] && frames=(--frames "$BQ_BENCH_KEEP/frames$run")
  result=$(python3 "$here/continue_reading_probe.py" "$button" "$page" --launched "$launched" \
    --click-after "${BQ_BENCH_CLICK_AFTER:-0}" --quiet "${BQ_BENCH_QUIET:-5}" --timeout "$((${BQ_BENCH_QUIET:-5} + 35))" \
    --settled-log "$home/window.log" ${BQ_BENCH_KEY_AFTER:+--key-after "$BQ_BENCH_KEY_AFTER"} "${frames[@]}") || {
    # Why the probe gave up (the button never shown, a page that never
    # settled), and what the program said meanwhile.
    echo "run $run failed: $result" >&2
    tail -20 "$home/window.log" >&2
    stop_program
    exit 1
  }
  load=$(cut -d' ' -f1 /proc/loadavg)
  stop_program
  # The timing marks of the reader, in ms after the click.
  marks=$(python3 - "$result" "$home/window.log" <<'PY'
import json, re, sys
clicked = json.loads(sys.argv[1]).get('clicked_at', 0)
marks = {}
for line in open(sys.argv[2], errors='replace'):
    m = re.search(r'\[timing\] (\S+) (\d+)', line)
    if m:
        marks.setdefault(m.group(1), int(m.group(2)) - clicked)
print(json.dumps(marks))
PY
  )
  # How often the reader's page loaded in the run: once, unless it loaded
  # again (for a book's own origin, or books' scripts allowed since).
  loads=$(grep -c '\[timing\] reader:page ' "$home/window.log" || true)
  line=$(python3 -c 'import json, sys; r = json.loads(sys.argv[1]); r.pop("changes", None); r["load"] = float(sys.argv[3]); r["reader_page_loads"] = int(sys.argv[4]); r["marks"] = json.loads(sys.argv[2]); print(json.dumps(r))' "$result" "$marks" "$load" "$loads")
  echo "run $run: $line"
  results+=("$line")
  [[ -n "${BQ_BENCH_KEEP:-}" ]] && mkdir -p "$BQ_BENCH_KEEP" && cp "$home/window.log" "$BQ_BENCH_KEEP/run$run.log" && echo "$result" >"$BQ_BENCH_KEEP/run$run.json"
done
python3 - "${results[@]}" <<'PY'
import json, statistics, sys
runs = [json.loads(r) for r in sys.argv[1:]]
def median(key):
    values = [r[key] for r in runs if r.get(key) is not None]
    return round(statistics.median(values)) if values else None
print(json.dumps({'runs': len(runs), 'load_median': statistics.median(r['load'] for r in runs),
                  'button_shown_after_launch_ms': median('button_shown_after_launch_ms'),
                  'first_change_ms': median('first_change_ms'), 'first_page_text_ms': median('first_page_text_ms'),
                  'last_change_ms': median('last_change_ms'), 'last_change_max_ms': max((r['last_change_ms'] or 0) for r in runs),
                  'key_answer_ms': median('key_answer_ms')}))
PY
