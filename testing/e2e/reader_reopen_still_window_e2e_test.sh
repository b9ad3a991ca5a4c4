#!/usr/bin/env bash
# End to end in the real program, read from the screen: a book whose long
# chapter is left in its middle (made by bench/make_reopen_book.py) is
# reopened after a restart by a click on "Continue reading" on the reading
# home (bench/continue_reading_bench.sh, one run), for these shapes of
# chapter: a standards document (numbered sections whose headings are kept
# with their text, lists, notes and tables), left in a paragraph, as a
# chapter of 90 KB and as one of 1.2 MB, a guidelines document of 1.9 MB in
# one chapter, left some hundred pages in (the page, drawn a few pages into
# the frame first, would be drawn with some letters' edges a shade off once
# it lies as far across it as the whole chapter puts it), and an anthology
# left at a page that begins with a story's heading, whose top margin the
# break of the columns before it drops. The reader shows the
# saved page laid out around the place first and lays the rest of the
# chapter out after the frame that shows it; the page shown must stay as it
# is once the chapter is laid out whole, not be drawn again a pixel or a
# margin off: the last change of the page area is the first page of text,
# and the chapter was laid out whole after that page was shown (not before
# its first frame) and before the page area settled. The anthology is
# reopened once more with "Allow scripts in books" on: its chapter has no
# scripts of its own, so it is laid out around the place first all the same,
# and the reader page the library made ahead for it was made for the book's
# own origin, so that it did not load again to show it.
#   reader_reopen_still_window_e2e_test.sh BUILD_DIR
set -euo pipefail
for tool in pandoc python3 sqlite3 Xvfb dbus-run-session; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done
source=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
failed=0
for run in 90kb 338kb 338kb:scripts 1mb-spec wcag; do
  shape=${run%%:*}
  scripts=""
  [[ $run == *:scripts ]] && scripts=1
  status=0
  out=$(env -u BQ_BENCH_LOAD -u BQ_BENCH_KEEP -u BQ_BENCH_CLICK_AFTER -u BQ_BENCH_KEY_AFTER BQ_BENCH_BOOKS=0 BQ_BENCH_SCRIPTS=$scripts \
    bash "$source/bench/continue_reading_bench.sh" "$1" 1 "$shape" 2>&1) || status=$?
  echo "$out"
  [[ $status -eq 0 ]] || { echo "FAIL ($run): the reopening did not run"; failed=1; continue; }
  python3 - "$out" "$shape" "$run" <<'CHECK' || failed=1
import json, re, sys
out, shape, name = sys.argv[1], sys.argv[2], sys.argv[3]
runs = [json.loads(line.split(': ', 1)[1]) for line in out.splitlines() if line.startswith('run 1: ')]
problems = []
run = runs[0] if runs else {}
left = next((line for line in out.splitlines() if line.startswith('left at ')), '')
if shape == '338kb' and not re.search(r'\[story-[^\]]*\],/2(/1:\d+)?,', left):
    problems.append(f'the book was not left at a page that begins with a story\'s heading: {left!r}')
if not runs:
    problems.append('no run was reported')
elif run.get('error') or run.get('timed_out') or run.get('first_page_text_ms') is None:
    problems.append(f'no page of text settled after the click: {run}')
else:
    whole = run.get('marks', {}).get('surface:whole')
    if whole is None:
        problems.append(f'the chapter was never laid out whole: {run["marks"]}')
    elif whole < run['first_page_text_ms']:
        problems.append(f'the chapter was laid out whole at {whole} ms, before its first page of text was shown '
                        f'at {run["first_page_text_ms"]} ms')
    if name.endswith(':scripts') and run.get('reader_page_loads') != 1:
        problems.append(f'the reader page loaded {run.get("reader_page_loads")} times, not once: it was not made '
                        f'for the book\'s own origin')
    # The two long chapters are pushed far along the frame around the place
    # by an estimate of the pages before it; where the estimate falls short
    # of the power of two the real distance lies in, the push is undone at
    # once and the page drawn again then, before the rest of the chapter is
    # laid out. What must not happen to any chapter is a change once it is
    # laid out whole.
    pushed = shape in ('1mb-spec', 'wcag')
    if run['last_change_ms'] != run['first_page_text_ms'] and not (
            pushed and whole is not None and run['last_change_ms'] < whole):
        problems.append(f'the page shown at {run["first_page_text_ms"]} ms after the click changed again at '
                        f'{run["last_change_ms"]} ms (the chapter laid out whole at {whole} ms)')
for p in problems:
    print(f'FAIL ({name}):', p)
sys.exit(1 if problems else 0)
CHECK
done
[[ $failed -eq 0 ]] || exit 1
echo "reader reopen still: ok"
