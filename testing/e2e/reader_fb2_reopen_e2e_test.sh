#!/usr/bin/env bash
# End to end in the real program: an FB2 book made by pandoc, twelve
# sections of 25 paragraphs that each start with their section and number
# ("S07P03"). Opened at the seventh section and turned three pages on, the
# reader saves the place; reopened after another book, it shows that same
# place (the same CFI and percentage saved again), not a place sections
# before it.
#   reader_fb2_reopen_e2e_test.sh DRIVER BQ_INVOKE
set -euo pipefail
tools=(pandoc python3)
source "$(dirname "${BASH_SOURCE[0]}")/reader_steps_env.sh" "$@"

python3 - "$dir/sections.md" <<'PY'
import random, sys
random.seed(5)
words = [''.join(random.choice('abcdefghiklmnoprstuw') for _ in range(random.randint(2, 8))) for _ in range(1500)]
with open(sys.argv[1], 'w') as out:
    out.write('---\ntitle: Sections Tide\nauthor: Quay Writer\n---\n\n')
    for section in range(1, 13):
        out.write(f'# Section {section}\n\n')
        for n in range(25):
            out.write(f'S{section:02d}P{n:02d} ' + ' '.join(random.choice(words) for _ in range(90)) + '.\n\n')
PY
pandoc "$dir/sections.md" -t fb2 -o "$dir/sections.fb2"
printf '# Small\n\nA short book.\n' >"$dir/small.md"
pandoc "$dir/small.md" --metadata title="Small Between" -o "$dir/small.epub"
invoke --wait import_and_process_books "{\"filePaths\":[\"$dir/sections.fb2\",\"$dir/small.epub\"]}" >/dev/null ||
  fail "import"
fb2=$(uuid_of "Sections Tide")
small=$(uuid_of "Small Between")

# The seventh section (index 6): its spine step counts from 1,000,000,000.
steps='[
  {"open": "fb2", "at": "epubcfi(/6/2000000014)"},
  {"key": "ArrowRight"}, {"key": "ArrowRight"}, {"key": "ArrowRight"}, {"record": "left"},
  {"open": "small"}, {"open": "fb2"}, {"record": "reopened"}
]'
run_steps "$steps" "fb2=$fb2" "small=$small"

python3 - "$line" <<'CHECK' || fail "see above"
import json, sys
at = json.loads(sys.argv[1])
left, reopened = at['left'], at['reopened']
problems = []
if not (left['cfi'] or '').startswith('epubcfi(/6/2000000014!'):
    problems.append(f'the place left is not in the seventh section: {left}')
if reopened['cfi'] != left['cfi']:
    problems.append(f'reopened at {reopened}, left at {left}')
if abs((reopened['percentage'] or 0) - (left['percentage'] or 0)) > 0.005:
    problems.append(f'reopened at {reopened["percentage"]}, left at {left["percentage"]}')
for p in problems:
    print(p)
sys.exit(1 if problems else 0)
CHECK
echo "reader FB2 reopen: ok"
