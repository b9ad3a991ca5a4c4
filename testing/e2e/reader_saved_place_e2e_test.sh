#!/usr/bin/env bash
# End to end in the real program: saved places that name no text of the
# book. An EPUB (made by pandoc) of nine chapters of numbered paragraphs
# ("C05P12") is imported three times under other titles, each with a saved
# place the book does not have, at 50 %: a spine step alone, a step past the
# spine, and a path the fifth chapter's document lacks. Reopened, each shows
# its page at the saved percentage in the fifth chapter, with no failure
# over it, and its saved place stays as it was until a page is turned; the
# turn saves the place turned to.
#   reader_saved_place_e2e_test.sh DRIVER BQ_INVOKE
set -euo pipefail
tools=(pandoc python3)
source "$(dirname "${BASH_SOURCE[0]}")/reader_steps_env.sh" "$@"

python3 - "$dir/chapters.md" <<'PY'
import random, sys
random.seed(11)
words = [''.join(random.choice('abcdefghiklmnoprstuw') for _ in range(random.randint(2, 8))) for _ in range(1500)]
with open(sys.argv[1], 'w') as out:
    for chapter in range(1, 10):
        out.write(f'# Chapter {chapter}\n\n')
        for n in range(30):
            out.write(f'C{chapter:02d}P{n:02d} ' + ' '.join(random.choice(words) for _ in range(90)) + '.\n\n')
PY
for name in Spine Past Gone; do
  pandoc "$dir/chapters.md" --metadata title="Placed $name" -o "$dir/$name.epub"
done
# The fifth chapter's spine step.
step=$(spine_step_of "$dir/Spine.epub" '>Chapter 5<')
[[ -n $step ]] || fail "the fifth chapter is not in the spine"
invoke --wait import_and_process_books "{\"filePaths\":[\"$dir/Spine.epub\",\"$dir/Past.epub\",\"$dir/Gone.epub\"]}" >/dev/null ||
  fail "import"

declare -A saved=([Spine]='epubcfi(/6/2)' [Past]='epubcfi(/6/98!/4/2/1:0)' [Gone]="epubcfi(/6/$step!/4/2/900/1:0)")
books=()
for name in Spine Past Gone; do
  uuid=$(uuid_of "Placed $name")
  invoke record_book_reading_location "{\"bookUuid\":\"$uuid\",\"location\":{\"cfi\":\"${saved[$name]}\",\"href\":null,\"chapter_label\":null,\"percentage\":0.5}}" >/dev/null ||
    fail "record_book_reading_location"
  books+=("$name=$uuid")
done

steps='[
  {"open": "Spine"}, {"shot": "spine", "reader": true}, {"record": "Spine"},
  {"open": "Past"}, {"record": "Past"},
  {"open": "Gone"}, {"record": "Gone"},
  {"open": "Spine"}, {"record": "Spine again"}, {"key": "ArrowRight"}, {"record": "turned"}
]'
run_steps "$steps" "${books[@]}"

python3 - "$line" "$step" 'epubcfi(/6/2)' 'epubcfi(/6/98!/4/2/1:0)' "epubcfi(/6/$step!/4/2/900/1:0)" <<'CHECK' || fail "see above"
import json, re, sys
at, step = json.loads(sys.argv[1]), sys.argv[2]
saved = dict(zip(('Spine', 'Past', 'Gone'), sys.argv[3:]))
saved['Spine again'] = saved['Spine']
problems = []
for name, cfi in saved.items():
    got = at[name]
    shown = got['shown'] or {}
    percent = int(re.match(r'\d+', shown.get('percent') or '').group(0)) if re.match(r'\d+', shown.get('percent') or '') else None
    if shown.get('failure'):
        problems.append(f'{name}: the reader tells a failure: {shown["failure"]!r}')
    if percent is None or not 45 <= percent <= 55 or shown.get('chapter') != 'Chapter 5':
        problems.append(f'{name}: shown at {shown}, not at 50 % in the fifth chapter')
    if (got['cfi'], got['percentage']) != (cfi, 0.5):
        problems.append(f'{name}: the saved place became {got["cfi"]} at {got["percentage"]}, not {cfi} at 0.5 as it was')
turned = at['turned']
if not (turned['cfi'] or '').startswith(f'epubcfi(/6/{step}!') or not 0.45 <= (turned['percentage'] or 0) <= 0.6:
    problems.append(f'a page turned on from the place opened at saved {turned}')
for p in problems:
    print(p)
sys.exit(1 if problems else 0)
CHECK
echo "reader saved place: ok"
