#!/usr/bin/env bash
# End to end in the real program: the sample Moby-Dick as published sets its
# sources in the Extracts in small capitals (`font-variant: small-caps` over
# lower-cased text) in the generic serif, which the reader sets in its own
# serif; that serif has no small capitals. The marks among them (an
# apostrophe, quotes) must sit as they do among real small capitals: in
# copies of the book whose first source reads "—WALLER’S “BATTLE.”", once
# as it is and once with each mark set apart from the small capitals
# (`font-variant: normal`), the line is drawn at the same length (set to the
# right, each starts where the other does), where the engine's own small
# capitals drew each mark raised and at full size, with a gap after it
# ("WALLER’ S", the line seven pixels longer).
#   reader_small_caps_e2e_test.sh DRIVER BQ_INVOKE BOOK
set -euo pipefail
tools=(python3 convert)
book=$3
[[ -f $book ]] || { echo "SKIP: $book is missing"; exit 77; }
source "$(dirname "${BASH_SOURCE[0]}")/reader_steps_env.sh" "$@"
ink="$(dirname "${BASH_SOURCE[0]}")/page_ink.py"

# The copies, each with the probe line right after the Extracts heading; the
# place of the probe (spine step and path) is printed.
place=$(python3 - "$book" "$dir" <<'PY'
import re, sys, zipfile
src, out = sys.argv[1], sys.argv[2]
z = zipfile.ZipFile(src)
name = next(n for n in z.namelist() if n.endswith('epigraph_001.xhtml'))
opf_name = next(n for n in z.namelist() if n.endswith('.opf'))
text = z.read(name).decode()
assert text.count('<h2>Extracts.</h2>') == 1, 'the Extracts have changed'
apart = lambda mark: f'<span style="font-variant: normal">{mark}</span>'
for label, marks in (('curly', ('\u2019', '\u201c', '\u201d')), ('plain', tuple(map(apart, ('\u2019', '\u201c', '\u201d'))))):
    probe = f'<p class="source-rw">\u2014WALLER{marks[0]}S {marks[1]}BATTLE.{marks[2]}</p>'
    with zipfile.ZipFile(f'{out}/{label}.epub', 'w') as w:
        for info in z.infolist():
            data = z.read(info)
            if info.filename == name:
                data = text.replace('<h2>Extracts.</h2>', '<h2>Extracts.</h2>' + probe).encode()
            elif info.filename == opf_name:
                data = re.sub(rb'(<dc:title[^>]*>)([^<]*)', lambda m: m.group(1) + m.group(2) + f' ({label})'.encode(), data, count=1)
            w.writestr(zipfile.ZipInfo(info.filename, info.date_time), data, zipfile.ZIP_STORED if info.filename == 'mimetype' else zipfile.ZIP_DEFLATED)
opf = z.read(opf_name).decode()
items = {m.group(1): m.group(2) for m in re.finditer(r'<item\s[^>]*?id="([^"]+)"[^>]*?href="([^"]+)"', opf, re.S)}
spine = re.findall(r'<itemref\s[^>]*?idref="([^"]+)"', opf)
step = next(2 * i + 2 for i, idref in enumerate(spine) if items.get(idref, '').endswith('epigraph_001.xhtml'))
# The heading's path in the document; the probe is its next sibling.
import xml.etree.ElementTree as ET
root = ET.fromstring(text)
def path_of(el, trail):
    for i, child in enumerate(list(el)):
        if child.tag.endswith('h2') and (child.text or '').strip() == 'Extracts.':
            return trail + [2 * (i + 1) + 2]
        found = path_of(child, trail + [2 * (i + 1)])
        if found:
            return found
    return None
print(f"epubcfi(/6/{step}!/{'/'.join(map(str, path_of(root, [])))})")
PY
) || fail "the copies could not be made"

args=()
steps='['
for label in curly plain; do
  invoke --wait import_and_process_books "{\"filePaths\":[\"$dir/$label.epub\"]}" >/dev/null || fail "the import of $label"
  uuid=$(python3 -c 'import sqlite3, sys; print(sqlite3.connect(sys.argv[1]).execute("SELECT uuid FROM books ORDER BY rowid DESC").fetchone()[0])' "$data/data.db")
  args+=("$label=$uuid")
  steps+='{"open": "'$label'", "at": "'$place'"}, {"shot": "'$label'", "reader": true},'
done
steps="${steps%,}]"
run_steps "$steps" "${args[@]}"

# The pages differ from the probe line on (the engine may set a line that
# draws a mark from another face a few pixels taller, moving what follows).
# Set to the right, the probe line starts where its ink does, just below the
# first row that differs, right of the column beside it.
a="$dir/shots/curly.png" b="$dir/shots/plain.png"
box=$(convert "$a" "$b" -compose difference -composite -colorspace gray -threshold 8% -trim -format '%w %h %X %Y' info:)
read -r w h x y <<<"${box//+/}"
width=$(identify -format '%w' "$a")
if [[ $h -le 1 && $w -le 1 ]]; then
  echo "reader small caps: ok (the pages are the same)"
  exit 0
fi
from=$(( x > 60 ? x - 60 : 0 ))
start() {
  python3 "$ink" box "$1" "$from" $((y + 1)) $((width - from)) 16 | python3 -c 'import json, sys; print(json.load(sys.stdin)["left"])'
}
curly=$(start "$a") || fail "no probe line below row $y (shots in $dir/shots)"
plain=$(start "$b") || fail "no probe line below row $y (shots in $dir/shots)"
(( plain - curly <= 2 && curly - plain <= 2 )) || fail "the line with the marks among small capitals starts at ${curly}, the one with them set apart at ${plain} (shots in $dir/shots)"
echo "reader small caps: ok (the lines start at ${curly} and ${plain})"
