#!/usr/bin/env bash
# Page turns across the layout chunks of a very large chapter, in the real
# program: an EPUB whose one chapter holds 4.6 MB of text (4,600 paragraphs
# of 1,000 letters, made by pandoc), laid out a chunk of about a megabyte at
# a time. The reader goes to the first paragraph of the second chunk and
# then turns back and forth between the last page of the first chunk and
# the first page of the second (bq-reader-bench --cross-at); prints the time
# from the key to the new page painted for each direction, and how many
# frames began meanwhile, in milliseconds. Run by hand; not part of ctest.
#
#   bench/reader_chunk_bench.sh BUILD_DIR [TURNS]
set -euo pipefail
build=${1:?usage: $0 BUILD_DIR [TURNS]}
turns=${2:-10}
source "$(dirname "${BASH_SOURCE[0]}")/web_view_bench_env.sh"
bench_scratch pandoc python3 sqlite3
# Prints the CFI of the first block of the second chunk: the chapter's
# section holds its heading and then the paragraphs, and a chunk ends at the
# first block that brings it to 1 MiB of text.
cfi=$(python3 - "$dir/in/big.md" <<'PY'
import random, sys
random.seed(11)
vocabulary = [''.join(random.choice('abcdefghijklmnoprstuvwy') for _ in range(random.randint(2, 9)))
              for _ in range(3000)]
heading = 'Chapter'
with open(sys.argv[1], 'w') as out:
    out.write(f'---\ntitle: Long Chapter\nauthor: Quay Writer\n---\n\n# {heading}\n\n')
    for _ in range(4600):
        words, size = [], 0
        while True:
            word = random.choice(vocabulary)
            if size + len(word) + 1 > 999:
                break
            words.append(word)
            size += len(word) + 1
        paragraph = ' '.join(words).capitalize()
        out.write(paragraph + 'x' * (1000 - len(paragraph)) + '\n\n')
blocks, size = 1, len(heading)
while size < 1_048_576:
    blocks += 1
    size += 1000
# the chapter is the second item of the spine, its section the body's first child
print(f'epubcfi(/6/4!/4/2/{2 * blocks + 2})')
PY
)
(cd "$dir/in" && pandoc big.md -o big.epub)
echo "EPUB $(stat -c %s "$dir/in/big.epub") bytes, turning at $cfi"

data="$dir/app"
"$build/tools/bq-invoke" --data-dir "$data" --cache-dir "$dir/cache" --wait import_and_process_books \
  "{\"filePaths\":[\"$dir/in/big.epub\"]}" >/dev/null 2>"$dir/import.log"
epub=$(sqlite3 "$data/data.db" "SELECT uuid FROM books WHERE path LIKE '%.epub'")

status=0
"$build/bench/bq-reader-bench" --data-dir "$data" --cache-dir "$dir/cache" --config-dir "$dir/config" \
  --shots "$dir/shots" --book "epub_large_chapter=$epub" --turns "$turns" --cross-at "$cfi" \
  >"$dir/log" 2>&1 || status=$?
line=$(grep -E '^\[bench\] \{' "$dir/log" | tail -1 || true)
if [[ $status -ne 0 || -z "$line" ]]; then
  cat "$dir/log" >&2
  exit 1
fi
grep -E "^\[page\] cross" "$dir/log" || true
python3 -c 'import json, sys; print(json.dumps(json.loads(sys.argv[1]), indent=1))' "${line#\[bench\] }"
