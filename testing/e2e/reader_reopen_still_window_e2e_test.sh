#!/usr/bin/env bash
# End to end in the real program, read from the screen: a book whose long
# chapter is shaped as a standards document (numbered sections whose
# headings are kept with their text, lists, notes and tables; made by
# bench/make_reopen_book.py) is left in the middle of that chapter, and
# after a restart "Continue reading" is clicked on the reading home
# (bench/continue_reading_bench.sh, one run). The reader shows the saved
# page laid out around the place first and lays the rest of the chapter out
# after the frame that shows it; the page shown must stay as it is once the
# chapter is laid out whole, not be drawn again a pixel off: the last change
# of the page area is the first page of text, and the chapter was laid out
# whole before the page area settled.
#   reader_reopen_still_window_e2e_test.sh BUILD_DIR
set -euo pipefail
for tool in pandoc python3 sqlite3 Xvfb dbus-run-session; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done
source=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
status=0
out=$(env -u BQ_BENCH_LOAD -u BQ_BENCH_KEEP BQ_BENCH_BOOKS=0 \
  bash "$source/bench/continue_reading_bench.sh" "$1" 1 90kb 2>&1) || status=$?
echo "$out"
[[ $status -eq 0 ]] || { echo "FAIL: the reopening did not run"; exit 1; }
python3 - "$out" <<'CHECK'
import json, sys
runs = [json.loads(line.split(': ', 1)[1]) for line in sys.argv[1].splitlines() if line.startswith('run 1: ')]
problems = []
run = runs[0] if runs else {}
if not runs:
    problems.append('no run was reported')
elif run.get('error') or run.get('timed_out') or run.get('first_page_text_ms') is None:
    problems.append(f'no page of text settled after the click: {run}')
else:
    if 'surface:whole' not in run.get('marks', {}):
        problems.append(f'the chapter was never laid out whole: {run["marks"]}')
    if run['last_change_ms'] != run['first_page_text_ms']:
        problems.append(f'the page shown at {run["first_page_text_ms"]} ms after the click changed again at '
                        f'{run["last_change_ms"]} ms (the chapter laid out whole at {run["marks"].get("surface:whole")} ms)')
for p in problems:
    print('FAIL:', p)
sys.exit(1 if problems else 0)
CHECK
echo "reader reopen still: ok"
