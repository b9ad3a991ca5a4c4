#!/usr/bin/env bash
# The axe-core rules run in the real program's pages in the real web engine
# (bq-axe-pages-e2e): the reading home, the library, every settings section,
# the activity panel, the reader with a book open, its contents and its
# list of keys, at the desktop's text scale 1 and 1.5; any finding of impact
# serious or critical fails the test, and so does a reader panel under the
# top bar or the offer of the book's scripts.
#   axe_pages_e2e_test.sh DRIVER BQ_INVOKE AXE_MIN_JS
set -euo pipefail
tools=(pandoc python3)
source "$(dirname "${BASH_SOURCE[0]}")/reader_steps_env.sh" "$@"
axe=$3
[[ -s "$axe" ]] || fail "axe-core is not installed at $axe (npm ci in web/)"

{
  printf -- '---\ntitle: Harbour Lights\nauthor: Quay Writer\nlang: en\n---\n\n'
  for chapter in One Two Three; do
    printf '# Chapter %s\n\n' "$chapter"
    for n in $(seq 1 12); do printf 'The tide came in over the stones of the quay, paragraph %s of chapter %s.\n\n' "$n" "$chapter"; done
  done
} >"$dir/book.md"
pandoc "$dir/book.md" -o "$dir/pandoc.epub" 2>/dev/null
# A script in each page, so that the reader offers to run the book's scripts
# (a bar over the top of the page, which its panels must not lie under).
python3 - "$dir/pandoc.epub" "$dir/book.epub" <<'PY'
import re, sys, zipfile
def scripted(item):
    item = item.group(0)
    if 'application/xhtml+xml' not in item or 'nav' in item:
        return item
    if 'properties="' in item:
        return item.replace('properties="', 'properties="scripted ', 1)
    return item.replace('<item ', '<item properties="scripted" ', 1)
with zipfile.ZipFile(sys.argv[1]) as src, zipfile.ZipFile(sys.argv[2], 'w') as out:
    for info in src.infolist():
        data = src.read(info.filename)
        if info.filename.endswith('.xhtml') and b'<body' in data and b'epub:type="toc"' not in data:
            data = data.replace(b'</head>', b'<script>document.documentElement.dataset.lit = "1";</script></head>', 1)
        if info.filename.endswith('.opf'):
            data = re.sub(r'<item\s[^>]*>', scripted, data.decode()).encode()
        out.writestr(info, data)
PY
invoke --wait import_and_process_books "{\"filePaths\":[\"$dir/book.epub\"]}" >/dev/null || fail "import"
book=$(uuid_of "Harbour Lights")

# At the desktop's usual text size, and at 1.5 times it (GDK_DPI_SCALE; this
# driver's pages then come out at 2.25 times, the factor counting twice
# there): the reader's top bar goes on in a second row, which its panels
# must not cover. 1.2247 gives the pages 1.5 itself, where sizes round
# otherwise than at the whole steps.
# Each run starts from the library as imported, in its own copy.
for scale in 1 1.2247 1.5; do
  run="$dir/scale-$scale"
  mkdir -p "$run" && cp -a "$data" "$run/app" && cp -a "$dir/cache" "$run/cache"
  status=0
  GDK_DPI_SCALE=$scale timeout 140 "$driver" --data-dir "$run/app" --cache-dir "$run/cache" --config-dir "$run/config" \
    --shots "$dir/shots-$scale" --axe "$axe" --book "$book" >"$dir/log-$scale" 2>&1 || status=$?
  grep -E '^\[page\]' "$dir/log-$scale" | grep -E 'serious|critical|top bar' | sed "s/^/[text scale $scale] /" || true
  if [[ $status -ne 0 ]]; then
    cat "$dir/log-$scale"
    fail "at text scale $scale: axe-core found serious or critical problems, or a page was not as it should be"
  fi
done
echo ok
